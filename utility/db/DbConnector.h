#pragma once
#include <memory>
#include <string>

#include "utility/db/DbConnection.h"

namespace tavok {

// What the pool asks of a log-on: the connection text as configured (after
// descrambling), the folder relative file names in it are meant against,
// and the log-on time-out.
struct DbLogOn {
  std::string connectionText;
  std::string baseFolder;
  int loginTimeoutSeconds = 0;
};

// Makes the pool's connections. The pool takes one, so tests can give a
// double in place of the ODBC one.
class DbConnector {
 public:
  virtual ~DbConnector() = default;
  // A logged-on connection, or nullptr with the failure in status.
  virtual std::unique_ptr<DbConnection> logOn(const DbLogOn& request, DbStatus& status) = 0;
};

}  // namespace tavok
