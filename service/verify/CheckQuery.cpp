#include "service/verify/CheckQuery.h"

#include "utility/config/Config.h"
#include "utility/config/ProcessSettings.h"
#include "utility/db/DbError.h"
#include "utility/db/DbStream.h"
#include "utility/db/db.h"
#include "utility/log/RunLog.h"

namespace tavok {

namespace {

// The error text of the run, "" on success.
std::string runOn(DbConnection& connection, const std::string& sql,
                  const std::vector<std::string>& texts,
                  const std::function<bool(DbStream&)>& readRow) {
  try {
    DbStream stream;
    bool ok = stream.open(connection, sql);
    // After the first failed bind the remaining texts are skipped.
    for (const std::string& text : texts) ok = ok && stream.writeText(text);
    // A result without rows is still a success; readRow is then not called and the caller's
    // variables keep their values.
    if (ok && !stream.eof()) ok = readRow(stream);
    // close() stands first so that it runs even after an earlier failure.
    ok = stream.close() && ok;
    return ok ? std::string() : TAVOK_DB_ERROR_TEXT(stream.error());
  } catch (...) {
    // Swallowing the exception here lets the caller reach the release of its connection.
    return kUnknownDbException;
  }
}

}  // namespace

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

}  // namespace tavok
