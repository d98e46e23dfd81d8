#pragma once
#include <sql.h>

#include <string>

namespace tavok {

// Which ODBC entry points carry the texts of a connection. The driver
// manager converts between the two forms with the host process's locale,
// which loses every non-ASCII character under the "C" locale, so the layer
// always talks to a driver in the driver's own form: UTF-16 through the W
// calls for a Unicode driver, UTF-8 through the narrow calls for a driver
// that has only those (the SQLite ODBC driver).
enum class OdbcTextRoad { wide, narrow };

// The outcome of one database operation: ok, or the SQLSTATE and message of
// the first diagnostic record (GBK). The layer's own errors have an empty
// SQLSTATE.
struct DbStatus {
  bool ok = true;
  std::string sqlState;
  std::string message;

  static DbStatus success() { return {}; }
  static DbStatus failure(std::string sqlState, std::string message) {
    return DbStatus{false, std::move(sqlState), std::move(message)};
  }
  // SQLSTATE class 08: the link to the database is broken.
  bool linkLost() const { return !ok && sqlState.size() == 5 && sqlState.compare(0, 2, "08") == 0; }
};

// The status of an ODBC call: success for SQL_SUCCESS, SQL_SUCCESS_WITH_INFO
// and SQL_NO_DATA, otherwise the handle's first diagnostic record.
DbStatus odbcStatus(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, OdbcTextRoad road);

// The handle's first diagnostic record as a failure, whatever the return
// code was.
DbStatus odbcDiagnostic(SQLSMALLINT handleType, SQLHANDLE handle, OdbcTextRoad road);

}  // namespace tavok
