#include "service/storage/CreateDbTables.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service/storage/StorageFailure.h"
#include "utility/config/Config.h"
#include "utility/db/DbError.h"
#include "utility/db/DbStream.h"
#include "utility/db/OdbcConnector.h"
#include "utility/log/RunLog.h"
#include "utility/text/TextHelpers.h"

namespace tavok {

namespace {

constexpr std::size_t kTextRoom = 10239;
constexpr int kDefaultLoginTimeout = 5;

using Settings = CreateTablesSettings;
constexpr SettingAt kStart{SettingMoment::EachStart, SettingFile::Module,
                           SettingSection::IndexedThenPlain};
constexpr SettingKey<Settings> kRows[] = {
    textKey(kStart, "db", "create-sqlserver-sql", kTextRoom, &Settings::createSql),
    intKey(kStart, "db", "login-timeout", kDefaultLoginTimeout, &Settings::loginTimeout),
    intKey(kStart, "db", "enable-white", 0, &Settings::enableWhite),
    textKey(kStart, "db", "whitedb", kTextRoom, &Settings::whitedb),
    intKey(kStart, "db", "enable-black", 0, &Settings::enableBlack),
    textKey(kStart, "db", "blackdb", kTextRoom, &Settings::blackdb),
    textKey(kStart, "db", "dbstr", kTextRoom, &Settings::dbstr),
};

struct TableDatabase {
  int Settings::*enabled;  // nullptr: always
  std::string Settings::*text;
  const char* label;
};

const TableDatabase kDatabases[] = {
    {&Settings::enableWhite, &Settings::whitedb, "白名单数据库"},
    {&Settings::enableBlack, &Settings::blackdb, "黑名单数据库"},
    {nullptr, &Settings::dbstr, "刷卡记录数据库"},
};

// The text split at ";", blank parts dropped.
std::vector<std::string> splitStatements(const std::string& text) {
  std::vector<std::string> statements;
  for (const std::string& part : splitText(text, ";"))
    if (!trimBlank(part).empty()) statements.push_back(part);
  return statements;
}

void logFailure(const std::string& label, const std::string& errorText) {
  writeLogLine(
      "\n=======================================================\n"
      "尝试创建数据库表，如果提示已经存在的错误信息，请忽略。\n数据库：%s，错误：%s",
      label.c_str(), errorText.c_str());
}

// Connection text -> label; a text named twice keeps its first label.
std::map<std::string, std::string> collectDatabases(const Settings& settings) {
  std::map<std::string, std::string> databases;
  for (const TableDatabase& d : kDatabases) {
    if (d.enabled && settings.*d.enabled == 0) continue;
    const std::string& text = settings.*d.text;
    if (containsText(toLowerAlpha(text), "access")) continue;
    databases.try_emplace(text, d.label);
  }
  return databases;
}

// The statements on one database; false with the error on the first that
// fails (the log-on's failure too); reached tells whether it logged on.
bool runStatements(const DbLogOn& request, const std::vector<std::string>& statements,
                   DbError& error, bool& reached) {
  OdbcConnector connector;
  DbStatus status;
  std::unique_ptr<DbConnection> connection = connector.logOn(request, status);
  reached = connection != nullptr;
  if (!connection) {
    error = DbError(status);
    return false;
  }
  for (const std::string& sql : statements) {
    DbStream stream;
    if (!(stream.open(*connection, sql) && stream.close())) {
      error = stream.error();
      connection->rollback();
      return false;
    }
    connection->commit();
  }
  return true;
}

}  // namespace

std::span<const SettingKey<CreateTablesSettings>> createTablesSettingKeys() { return kRows; }

void createDbTables(int databaseIndex) {
  std::set<std::string> done;
  createDbTables(databaseIndex, done);
}

bool createDbTables(int databaseIndex, std::set<std::string>& done) {
  Settings settings;
  readSettings(createTablesSettingKeys(), settings, databaseIndex);
  const std::vector<std::string> statements = splitStatements(settings.createSql);
  DbLogOn request;
  request.baseFolder = moduleDir();
  request.loginTimeoutSeconds = settings.loginTimeout;
  bool allDone = true;
  for (const auto& [text, label] : collectDatabases(settings)) {
    if (done.count(text)) continue;
    request.connectionText = text;
    DbError error;
    bool reached = false;
    bool failed = true;
    try {
      failed = !runStatements(request, statements, error, reached);
      if (failed) logFailure(label, TAVOK_DB_ERROR_TEXT(error));
    } catch (...) {
      logFailure(label, kUnknownDbException);
    }
    if (reached && !(failed && namesTheStorage(error.status)))
      done.insert(text);
    else
      allDone = false;
  }
  return allDone;
}

}  // namespace tavok
