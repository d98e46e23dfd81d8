#pragma once
#include <sql.h>

#include "utility/db/DbStatus.h"

namespace tavok {

// The process's one ODBC environment (ODBC 3 behaviour), made on first use
// and freed when the library is unloaded, after every connection made in it
// (OdbcConnector touches it before the pool is made). Any thread.
class OdbcEnvironment {
 public:
  static OdbcEnvironment& instance();
  ~OdbcEnvironment();
  OdbcEnvironment(const OdbcEnvironment&) = delete;
  OdbcEnvironment& operator=(const OdbcEnvironment&) = delete;

  // SQL_NULL_HENV when the driver manager gave none; status() says why.
  SQLHENV handle() const { return handle_; }
  const DbStatus& status() const { return status_; }

 private:
  OdbcEnvironment();
  SQLHENV handle_ = SQL_NULL_HENV;
  DbStatus status_;
};

}  // namespace tavok
