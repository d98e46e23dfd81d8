/*
 * Allocates the ODBC environment once, on the first instance() call, and keeps either a usable
 * handle or a null handle with the reason in status_.
 */
#include "utility/db/OdbcEnvironment.h"

#include <sqlext.h>

namespace tavok {

OdbcEnvironment& OdbcEnvironment::instance() {
  static OdbcEnvironment environment;
  return environment;
}

OdbcEnvironment::OdbcEnvironment() {
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle_))) {
    handle_ = SQL_NULL_HENV;
    status_ = DbStatus::failure("HY001", "the ODBC driver manager gave no environment");
    return;
  }
  SQLRETURN rc =
      SQLSetEnvAttr(handle_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  status_ = odbcStatus(rc, SQL_HANDLE_ENV, handle_, OdbcTextRoad::narrow);
  // ODBC allocates no connection in an environment without a version, so the handle is given up.
  if (!status_.ok) {
    SQLFreeHandle(SQL_HANDLE_ENV, handle_);
    handle_ = SQL_NULL_HENV;
  }
}

OdbcEnvironment::~OdbcEnvironment() {
  if (handle_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, handle_);
}

}  // namespace tavok
