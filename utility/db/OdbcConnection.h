#pragma once
#include <sql.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "utility/db/DbConnection.h"
#include "utility/db/DbStreamStatement.h"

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

  // The statement cache (DbStream::openKept): a statement kept under its
  // key is handed out once by takeStatement (nullptr when none is kept).
  // Statements go with the connection, and at the end of a unit of work
  // when the driver drops prepared statements then. At most
  // kKeptStatements are kept; a key kept already keeps its first.
  static constexpr std::size_t kKeptStatements = 24;
  std::unique_ptr<DbStreamStatement> takeStatement(const std::string& key);
  void keepStatement(const std::string& key, std::unique_ptr<DbStreamStatement> statement);
  std::size_t keptStatements() const { return kept_.size(); }

 private:
  OdbcConnection(SQLHDBC handle, OdbcTextRoad road);
  DbStatus endWork(SQLSMALLINT completion);

  SQLHDBC handle_;
  OdbcTextRoad road_;
  bool commitDropsStatements_ = false;    // SQL_CURSOR_COMMIT_BEHAVIOR is SQL_CB_DELETE
  bool rollbackDropsStatements_ = false;  // SQL_CURSOR_ROLLBACK_BEHAVIOR is SQL_CB_DELETE
  std::map<std::string, std::unique_ptr<DbStreamStatement>> kept_;
};

}  // namespace tavok
