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

constexpr std::size_t kTextRoom = 10240;
constexpr int kDefaultLoginTimeout = 5;

struct TableDatabase {
  const char* enableKey;  // nullptr: always
  const char* textKey;
  const char* label;
};

const TableDatabase kDatabases[] = {
    {"enable-white", "whitedb", "白名单数据库"},
    {"enable-black", "blackdb", "黑名单数据库"},
    {nullptr, "dbstr", "刷卡记录数据库"},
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
std::map<std::string, std::string> collectDatabases(int index, const std::string& config) {
  std::map<std::string, std::string> databases;
  for (const TableDatabase& d : kDatabases) {
    if (d.enableKey && readProfileIntIndexed(index, "db", d.enableKey, 0, config) == 0) continue;
    const std::string text = readProfileTextIndexed(index, "db", d.textKey, "", config, kTextRoom);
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

void createDbTables(int databaseIndex) {
  std::set<std::string> done;
  createDbTables(databaseIndex, done);
}

bool createDbTables(int databaseIndex, std::set<std::string>& done) {
  const std::string config = moduleConfigPath();
  const std::vector<std::string> statements = splitStatements(
      readProfileTextIndexed(databaseIndex, "db", "create-sqlserver-sql", "", config, kTextRoom));
  DbLogOn request;
  request.baseFolder = moduleDir();
  request.loginTimeoutSeconds =
      readProfileIntIndexed(databaseIndex, "db", "login-timeout", kDefaultLoginTimeout, config);
  bool allDone = true;
  for (const auto& [text, label] : collectDatabases(databaseIndex, config)) {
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
