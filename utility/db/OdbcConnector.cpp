/*
 * Fits the ODBC log-on to the DbConnector interface: logOn first resolves the database path in the
 * request's text, then leaves the connecting to OdbcConnection.
 */
#include "utility/db/OdbcConnector.h"

#include "utility/db/ConnectionText.h"
#include "utility/db/OdbcConnection.h"
#include "utility/db/OdbcEnvironment.h"

namespace tavok {

OdbcConnector::OdbcConnector() { OdbcEnvironment::instance(); }

std::unique_ptr<DbConnection> OdbcConnector::logOn(const DbLogOn& request, DbStatus& status) {
  std::string text = withAbsoluteSqliteDatabase(request.connectionText, request.baseFolder);
  return OdbcConnection::logOn(text, request.loginTimeoutSeconds, status);
}

}  // namespace tavok
