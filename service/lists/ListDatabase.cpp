#include "service/lists/ListDatabase.h"

#include <memory>

#include "utility/config/Config.h"
#include "utility/db/ConnectionPool.h"
#include "utility/db/DbError.h"
#include "utility/db/DbStream.h"
#include "utility/db/OdbcConnector.h"
#include "utility/log/RunLog.h"
#include "utility/text/TimeHelpers.h"

namespace tavok {

namespace {

bool readRows(DbStream& stream, KeySetBuilder& keys, const KeyConversion* conversion,
              UserTable& table) {
  std::string key, field14, field15, field9, converted;
  // The end is tested only between rows; a read that fails inside a row ends the load, and that
  // row adds nothing.
  while (!stream.eof()) {
    if (!stream.readText(key) || !stream.readText(field14) || !stream.readText(field15) ||
        !stream.readText(field9))
      return false;
    const std::string_view listed = convertKey(key, conversion, converted);
    keys.insert(listed);
    table.setDatabaseFields(listed, field14, field15, field9);
  }
  return true;
}

// The error text of the failed step, "" on success.
std::string runQuery(KeySetBuilder& keys, const std::string& query,
                     const std::string& connectionText, const KeyConversion* conversion,
                     UserTable& table) {
  static OdbcConnector connector;
  DbLogOn request{connectionText, moduleDir(), ConnectionPool::kDefaultLoginTimeoutSeconds};
  DbStatus status;
  std::unique_ptr<DbConnection> connection = connector.logOn(request, status);
  if (!connection) return TAVOK_DB_ERROR_TEXT(DbError(status));
  // Taken once, so both parameters get the same time even if the second changes meanwhile.
  const std::string now = nowText("%Y-%m-%d %H:%M:%S");
  // Declared after connection, so the stream is destroyed before the connection it uses.
  DbStream stream;
  bool ok = stream.open(*connection, query) && stream.writeText(now) && stream.writeText(now) &&
            readRows(stream, keys, conversion, table);
  // close stands first so that it also runs after a failure; its own failure counts too.
  ok = stream.close() && ok;
  if (!ok) {
    connection->rollback();
    return TAVOK_DB_ERROR_TEXT(stream.error());
  }
  // A commit that fails makes the load fail, although all rows were read.
  const DbStatus end = connection->commit();
  return end.ok ? std::string() : TAVOK_DB_ERROR_TEXT(DbError(end));
}

}  // namespace

int loadListFromDb(KeySetBuilder& keys, const std::string& query, const std::string& connectionText,
                   const KeyConversion* conversion, UserTable& table) {
  if (query.empty() || connectionText.empty()) return 0;
  std::string failure;
  try {
    failure = runQuery(keys, query, connectionText, conversion, table);
  } catch (...) {
    failure = kUnknownDbException;
  }
  if (failure.empty()) return 0;
  writeLogLine("错误：%s", failure.c_str());
  return -1;
}

}  // namespace tavok
