/*
 * Turns a batch of records into committed rows and sorts failures into those worth waiting out and
 * those that are not. storeRecords borrows a pooled connection, storeRecordsOn tries the whole
 * batch in one commit, and a batch refused for a row falls back to storeOneByOne. The records
 * vector carries the result: what is still in it on return is not confirmed as stored, and the
 * caller can offer it again.
 */
#include "service/storage/RecordDatabase.h"

#include "utility/base/RunLog.h"
#include "utility/db/db.h"

namespace tavok {

namespace {

// Asks both the failed call's status and the connection, since either one may be what shows that
// the link is gone.
bool linkBroken(DbConnection& connection, const DbError& error) {
  return error.status.linkLost() || connection.linkLost();
}

void logError(const DbError& error) {
  writeLogLine("错误：%s", TAVOK_DB_ERROR_TEXT(error).c_str());
}

// Inserts and commits records[from, to); false with the error.
InsertFailure insertAndCommit(DbConnection& connection, const std::vector<MsgRecord>& records,
                              std::size_t from, std::size_t to, const InsertSettings& settings,
                              DbError& error) {
  InsertFailure failure = insertRecords(connection, records, from, to, settings, error);
  if (failure != InsertFailure::none) return failure;
  const DbStatus committed = connection.commitConfirmed();
  if (committed.ok) return InsertFailure::none;
  error = DbError(committed, settings.sql);
  // A refused commit counts as a row failure, so with the link intact storeRecordsOn tries the
  // records singly instead of dropping the batch.
  return InsertFailure::row;
}

// After the whole batch was refused: one record at a time on the same
// connection. Returns how many records are done (stored or skipped); fewer
// than all when the link broke.
std::size_t storeOneByOne(DbConnection& connection, const std::vector<MsgRecord>& records,
                          const InsertSettings& settings) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    DbError error;
    if (insertAndCommit(connection, records, i, i + 1, settings, error) == InsertFailure::none)
      continue;
    // Record i is not counted as done: with five records and a break at i = 2, 2 is returned and
    // storeRecordsOn keeps the last three.
    if (linkBroken(connection, error)) return i;
    logError(error);
    // Ends the refused record's unit of work, so that nothing of it is left for the next record's
    // commit.
    connection.note(connection.rollback());
  }
  return records.size();
}

}  // namespace

StoreOutcome storeRecords(std::vector<MsgRecord>& records, const InsertSettings& settings) {
  if (records.empty()) return StoreOutcome::done;
  const int index = settings.databaseIndex;
  DbConnection* connection = dbGetConnection(index, __FILE__, __LINE__);
  if (!connection) {
    writeLogLine("错误：获取数据库连接失败！");
    return StoreOutcome::unreachable;
  }
  bool commitAtRelease = false;
  const StoreOutcome outcome = storeRecordsOn(*connection, records, settings, commitAtRelease);
  dbReleaseConnection(connection, commitAtRelease, index);
  return outcome;
}

StoreOutcome storeRecordsOn(DbConnection& connection, std::vector<MsgRecord>& records,
                            const InsertSettings& settings, bool& commitAtRelease) {
  commitAtRelease = false;
  if (records.empty()) return StoreOutcome::done;
  DbError error;
  InsertFailure failure = insertAndCommit(connection, records, 0, records.size(), settings, error);
  if (failure == InsertFailure::none) {
    commitAtRelease = true;
    records.clear();
    return StoreOutcome::done;
  }
  if (linkBroken(connection, error)) {
    logError(error);
    return StoreOutcome::unreachable;
  }
  connection.note(connection.rollback());
  // Without a prepared statement each record would fail alike, so the batch is dropped and not
  // tried singly.
  if (failure == InsertFailure::statement) {
    logError(error);
    records.clear();
    return StoreOutcome::done;
  }
  const std::size_t done = storeOneByOne(connection, records, settings);
  commitAtRelease = done == records.size();
  records.erase(records.begin(), records.begin() + std::ptrdiff_t(done));
  return records.empty() ? StoreOutcome::done : StoreOutcome::unreachable;
}

}  // namespace tavok
