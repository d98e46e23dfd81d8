#pragma once
#include "utility/db/DbStatus.h"

namespace tavok {

class OdbcConnection;

// A logged-on database session as the pool lends it. The pool owns every
// connection; a borrower uses it between taking and giving back and never
// deletes it. One thread at a time.
class DbConnection {
 public:
  virtual ~DbConnection() = default;
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;

  // End the open work (auto-commit is off).
  virtual DbStatus commit() = 0;
  virtual DbStatus rollback() = 0;
  // The ODBC session statements run on; nullptr for a connection that has
  // none (the pool's test doubles).
  virtual OdbcConnection* odbc() { return nullptr; }
  // The driver's own view of the session (SQL_ATTR_CONNECTION_DEAD).
  virtual bool driverReportsDead() { return false; }

  // Every failure seen on the connection is noted here; one of SQLSTATE
  // class 08 marks its link to the database as broken for good.
  void note(const DbStatus& status) {
    if (status.linkLost()) linkLost_ = true;
  }
  // True when the link is known to be broken: a class-08 failure was noted,
  // or the driver says the session is dead (a server that ended the session
  // reports its own SQLSTATE first, 57P01 for PostgreSQL's shutdown).
  bool linkLost() { return linkLost_ || (linkLost_ = driverReportsDead()); }
  // Marks the session as not to be used again, as a broken link is: the
  // pool drops it at its release, together with the free sessions of its
  // database, so the next request logs on afresh. For a failure that names
  // the storage (a file that became read-only, a full disk): sessions opened
  // meanwhile can stay in that state for as long as they live.
  void retire() { linkLost_ = true; }

  // Commits the open work and notes the result. A commit the driver reports
  // done on a session that is then dead counts as a lost link: the
  // PostgreSQL driver reports it so when the server ended the session during
  // the unit of work (no transaction is left to end), and nothing was stored.
  DbStatus commitConfirmed() {
    DbStatus committed = commit();
    note(committed);
    if (committed.ok && linkLost())
      committed = DbStatus::failure("08S01", "the link broke before the commit was confirmed");
    return committed;
  }

 protected:
  DbConnection() = default;

 private:
  bool linkLost_ = false;
};

}  // namespace tavok
