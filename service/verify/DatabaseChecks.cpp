// The database checks of the verification chain: pass limits over a time
// window and the manual-entry rule, and the business-serial lookup.
#include "service/verify/DatabaseChecks.h"

#include <functional>
#include <vector>

#include "utility/config/Config.h"
#include "utility/config/ProcessSettings.h"
#include "utility/db/DbError.h"
#include "utility/db/DbStream.h"
#include "utility/db/db.h"
#include "utility/log/RunLog.h"
#include "utility/parsing/MsgRecord.h"

namespace tavok {

namespace {

// The error text of the run, "" on success.
std::string runOn(DbConnection& connection, const std::string& sql,
                  const std::vector<std::string>& texts,
                  const std::function<bool(DbStream&)>& readRow) {
  try {
    DbStream stream;
    bool ok = stream.open(connection, sql);
    for (const std::string& text : texts) ok = ok && stream.writeText(text);
    if (ok && !stream.eof()) ok = readRow(stream);
    ok = stream.close() && ok;
    return ok ? std::string() : TAVOK_DB_ERROR_TEXT(stream.error());
  } catch (...) {
    return kUnknownDbException;
  }
}

// Runs one configured check statement on a pooled connection of the
// database index appDbIndex: the texts are bound in order, then readRow
// reads the first row, when the result has one. The connection goes back
// with a commit after success and a rollback after an error.
// False when the pool gave no connection ("错误：获取数据库连接失败！"
// logged) or on a database error ("错误：" and the database error text
// logged); what readRow read before the error stays.
bool runCheckQuery(const std::string& sql, const std::vector<std::string>& texts,
                   const std::function<bool(DbStream&)>& readRow) {
  const int index = appDbIndex();
  DbConnection* connection = dbGetConnection(index, __FILE__, __LINE__);
  if (connection == nullptr) {
    writeLogLine("错误：获取数据库连接失败！\n");
    return false;
  }
  const std::string failure = runOn(*connection, sql, texts, readRow);
  if (!failure.empty()) writeLogLine("错误：%s", failure.c_str());
  dbReleaseConnection(connection, failure.empty(), index);
  return failure.empty();
}

constexpr std::size_t kApp1SqlBuffer = 1024;  // 1,023 characters

// The count of the first row's first column; 0 when there is no row or the
// database fails.
int64_t countOf(const std::string& sql, const std::vector<std::string>& texts) {
  int64_t count = 0;
  runCheckQuery(sql, texts, [&](DbStream& s) { return s.readInt(count); });
  return count;
}

std::string firstText(const std::string& sql, const std::vector<std::string>& texts) {
  std::string text;
  runCheckQuery(sql, texts, [&](DbStream& s) { return s.readText(text); });
  return text;
}

// Window 0 counts from today's midnight, any other from that many seconds
// before now; local time.
std::string windowStart(int windowSeconds, int64_t now) {
  if (windowSeconds == 0) return localTimeText(now, "%Y-%m-%d 00:00:00");
  return localTimeText(now - windowSeconds, "%Y-%m-%d %H:%M:%S");
}

}  // namespace

int64_t peopleInside(int64_t entries, int64_t passes) { return 2 * entries - passes; }

// A limit refuses when the count is not less than it: the current pass is
// not counted yet. An unreachable database counts 0 and so passes.
DatabaseChecks::DatabaseChecks(const BizHandler::Settings& settings, CheckClockFn clock)
    : settings_(settings), clock_(clock) {}

bool DatabaseChecks::checkPassLimits(const MsgRecord& record, int windowSeconds, int perCardLimit,
                                     int totalLimit, const std::string& direction) const {
  const BizHandler::Settings& settings = settings_;
  const std::string start = windowStart(windowSeconds, clock_());
  if (!settings.dbChecktotaltimes.empty() && totalLimit != 0 && direction != "0") {
    if (countOf(settings.dbChecktotaltimes, {start, direction}) >= totalLimit) return false;
  }
  if (!settings.dbCheckremaintimes.empty() && totalLimit != 0 && direction == "0") {
    int64_t entries = 0, passes = 0;
    runCheckQuery(settings.dbCheckremaintimes, {start, direction},
                  [&](DbStream& s) { return s.readInt(entries) && s.readInt(passes); });
    const int64_t inside = peopleInside(entries, passes);
    if (debugOutput())
      writeLogLine("DEBUG：在内人数%lld，要求限制在%d内\n", static_cast<long long>(inside),
                   totalLimit);
    if (inside >= totalLimit) return false;
  }
  if (!settings.dbChecktimes.empty() && perCardLimit != 0) {
    if (countOf(settings.dbChecktimes, {record.cardNo, start, direction}) >= perCardLimit)
      return false;
  }
  return true;
}

// "2" is the open-door code of a door opened by hand. No statement counts
// as opened by hand; an unreachable database as not.
bool DatabaseChecks::checkManualInAutoOut(const MsgRecord& record) const {
  if (settings_.dbManualInAutoOut.empty()) return true;
  return firstText(settings_.dbManualInAutoOut, {record.cardNo}) == "2";
}

bool BizHandler::checkPassLimits(const MsgRecord& record, int windowSeconds, int perCardLimit,
                                 int totalLimit, const std::string& direction) {
  return DatabaseChecks(settings).checkPassLimits(record, windowSeconds, perCardLimit, totalLimit,
                                                  direction);
}

bool BizHandler::checkManualInAutoOut(const MsgRecord& record) {
  return DatabaseChecks(settings).checkManualInAutoOut(record);
}

std::string lookupApp1Serial(const std::string& cardNo) {
  App1Settings settings;
  readSettings(app1SettingKeys(), settings);
  const std::string& sql = settings.sql;
  if (sql.empty()) return std::string();
  return firstText(sql, {cardNo});
}

namespace {
constexpr SettingKey<App1Settings> kApp1Rows[] = {
    textKey(SettingAt{SettingMoment::EachCall, SettingFile::Host}, "app1", "sql",
            kApp1SqlBuffer - 1, &App1Settings::sql),
};
}  // namespace

std::span<const SettingKey<App1Settings>> app1SettingKeys() { return kApp1Rows; }

}  // namespace tavok
