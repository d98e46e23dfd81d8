#include "utility/db/OdbcConnection.h"

#include <sqlext.h>

#include <mutex>

#include "utility/db/ConnectionText.h"
#include "utility/db/OdbcEnvironment.h"
#include "utility/db/WideText.h"

namespace tavok {

namespace {

// The PostgreSQL driver sets the process's LC_CTYPE and puts it back while
// it connects; setlocale is not thread-safe (one connect frees the locale
// name another is copying), so connects go one at a time. A log-on is rare:
// once per connection.
std::mutex gConnectMutex;

SQLRETURN driverConnect(SQLHDBC handle, const std::string& text, OdbcTextRoad road) {
  std::lock_guard<std::mutex> lock(gConnectMutex);
  if (road == OdbcTextRoad::wide) {
    std::u16string wide = gbkToWide(text);
    return SQLDriverConnectW(handle, nullptr, reinterpret_cast<SQLWCHAR*>(wide.data()),
                             static_cast<SQLSMALLINT>(wide.size()), nullptr, 0, nullptr,
                             SQL_DRIVER_NOPROMPT);
  }
  std::string utf8 = gbkToUtf8Text(text);
  return SQLDriverConnect(handle, nullptr, reinterpret_cast<SQLCHAR*>(utf8.data()),
                          static_cast<SQLSMALLINT>(utf8.size()), nullptr, 0, nullptr,
                          SQL_DRIVER_NOPROMPT);
}

// True when the driver drops prepared statements at the end of a unit of
// work of this kind (SQL_CURSOR_COMMIT_BEHAVIOR or _ROLLBACK_BEHAVIOR).
bool dropsStatements(SQLHDBC handle, SQLUSMALLINT infoType) {
  SQLUSMALLINT behaviour = SQL_CB_DELETE;
  SQLRETURN rc = SQLGetInfo(handle, infoType, &behaviour, sizeof behaviour, nullptr);
  return !SQL_SUCCEEDED(rc) || behaviour == SQL_CB_DELETE;
}

// A kept statement holds its last values; a large photo's buffer is not kept.
constexpr std::size_t kKeptBytes = 16384;

}  // namespace

OdbcConnection::OdbcConnection(SQLHDBC handle, OdbcTextRoad road)
    : handle_(handle),
      road_(road),
      commitDropsStatements_(dropsStatements(handle, SQL_CURSOR_COMMIT_BEHAVIOR)),
      rollbackDropsStatements_(dropsStatements(handle, SQL_CURSOR_ROLLBACK_BEHAVIOR)) {}

std::unique_ptr<DbStreamStatement> OdbcConnection::takeStatement(const std::string& key) {
  auto found = kept_.find(key);
  if (found == kept_.end()) return nullptr;
  std::unique_ptr<DbStreamStatement> statement = std::move(found->second);
  kept_.erase(found);
  return statement;
}

void OdbcConnection::keepStatement(const std::string& key,
                                   std::unique_ptr<DbStreamStatement> statement) {
  if (kept_.count(key) || kept_.size() >= kKeptStatements) return;  // freed here
  for (DbStreamStatement::Slot& slot : statement->slots) {
    if (slot.bytes.capacity() <= kKeptBytes) continue;
    slot.bytes = std::string();  // bound again at the next write
  }
  kept_.emplace(key, std::move(statement));
}

std::unique_ptr<OdbcConnection> OdbcConnection::logOn(const std::string& connectionText,
                                                      int loginTimeoutSeconds, DbStatus& status) {
  OdbcEnvironment& environment = OdbcEnvironment::instance();
  if (environment.handle() == SQL_NULL_HENV) {
    status = environment.status();
    return nullptr;
  }
  // 32767 is the largest SQLSMALLINT, the type in which ODBC takes the length of the text.
  if (connectionText.size() > 32767) {
    status = DbStatus::failure("HY090", "the connection text is longer than ODBC allows");
    return nullptr;
  }
  SQLHDBC handle = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment.handle(), &handle))) {
    // There is no connection handle yet, so the diagnostic is read from the environment.
    status = odbcDiagnostic(SQL_HANDLE_ENV, environment.handle(), OdbcTextRoad::narrow);
    return nullptr;
  }
  OdbcTextRoad road = connectionTextRoad(connectionText);
  // Has to be set before connecting. The result is not checked, so a driver that refuses it still
  // gets its log-on attempt; zero or less leaves the driver's own time-out.
  if (loginTimeoutSeconds > 0) {
    SQLSetConnectAttr(handle, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeoutSeconds)), 0);
  }
  status = odbcStatus(driverConnect(handle, connectionText, road), SQL_HANDLE_DBC, handle, road);
  if (status.ok) {
    SQLRETURN rc = SQLSetConnectAttr(handle, SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    status = odbcStatus(rc, SQL_HANDLE_DBC, handle, road);
    // ODBC does not free a handle that is still connected, so this comes before the shared failure
    // path below.
    if (!status.ok) SQLDisconnect(handle);
  }
  if (!status.ok) {
    status.message = withoutSecrets(status.message, connectionText);
    SQLFreeHandle(SQL_HANDLE_DBC, handle);
    return nullptr;
  }
  return std::unique_ptr<OdbcConnection>(new OdbcConnection(handle, road));
}

OdbcConnection::~OdbcConnection() {
  kept_.clear();  // statements are freed before the session ends
  SQLDisconnect(handle_);
  SQLFreeHandle(SQL_HANDLE_DBC, handle_);
}

DbStatus OdbcConnection::endWork(SQLSMALLINT completion) {
  if (completion == SQL_COMMIT ? commitDropsStatements_ : rollbackDropsStatements_) kept_.clear();
  DbStatus status =
      odbcStatus(SQLEndTran(SQL_HANDLE_DBC, handle_, completion), SQL_HANDLE_DBC, handle_, road_);
  note(status);
  return status;
}

bool OdbcConnection::driverReportsDead() {
  SQLUINTEGER dead = SQL_CD_FALSE;
  SQLRETURN rc = SQLGetConnectAttr(handle_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
  // A driver that cannot answer counts as not dead, so false is no proof of a working connection.
  return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
}

DbStatus OdbcConnection::commit() { return endWork(SQL_COMMIT); }
DbStatus OdbcConnection::rollback() { return endWork(SQL_ROLLBACK); }

}  // namespace tavok
