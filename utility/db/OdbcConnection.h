#pragma once
#include <sql.h>

#include <memory>
#include <string>

#include "utility/db/DbConnection.h"

namespace tavok {

// One ODBC session: logged on with SQLDriverConnect, auto-commit off, logged
// off when the object ends. One thread at a time.
class OdbcConnection : public DbConnection {
 public:
  // Logs on with the text exactly as given (no prompt), after setting the
  // log-on time-out. The completed text the driver hands back repeats the
  // password, so it is neither asked for nor kept. On failure: nullptr, and
  // status holds the driver's first diagnostic with every password of the
  // text blanked out.
  static std::unique_ptr<OdbcConnection> logOn(const std::string& connectionText,
                                               int loginTimeoutSeconds, DbStatus& status);
  ~OdbcConnection() override;

  DbStatus commit() override;
  DbStatus rollback() override;
  OdbcConnection* odbc() override { return this; }
  bool driverReportsDead() override;

  SQLHDBC handle() const { return handle_; }
  OdbcTextRoad road() const { return road_; }

 private:
  OdbcConnection(SQLHDBC handle, OdbcTextRoad road) : handle_(handle), road_(road) {}
  DbStatus endWork(SQLSMALLINT completion);

  SQLHDBC handle_;
  OdbcTextRoad road_;
};

}  // namespace tavok
