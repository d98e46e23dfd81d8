#pragma once
#include "utility/db/DbConnector.h"

namespace tavok {

// Logs on through unixODBC. The connection text goes to the driver as
// configured, except that an SQLite driver's relative Database= is made
// absolute against the base folder: the driver resolves it against the
// process's folder, which the library never changes.
class OdbcConnector : public DbConnector {
 public:
  // Makes the ODBC environment first, so it outlives the connections of a
  // pool made after this object.
  OdbcConnector();
  std::unique_ptr<DbConnection> logOn(const DbLogOn& request, DbStatus& status) override;
};

}  // namespace tavok
