#include "service/storage/RecordDatabase.h"

#include "service/storage/StorageFailure.h"
#include "utility/db/db.h"
#include "utility/log/RunLog.h"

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

std::string oneLine(const DbStatus& status) {
  std::string text = status.message;
  if (!status.sqlState.empty()) text += " (SQLSTATE " + status.sqlState + ")";
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  return text;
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

// After the whole batch failed: one record at a time on the same
// connection. Leaves in records those to keep and moves those refused for
// their content to refused; false when records are kept.
bool storeOneByOne(DbConnection& connection, std::vector<MsgRecord>& records,
                   const InsertSettings& settings, std::vector<RefusedRecord>& refused,
                   AllRefused whenAllRefused) {
  std::vector<std::size_t> failed;
  std::vector<DbError> errors;
  std::size_t stored = 0;
  std::size_t i = 0;
  for (; i < records.size(); ++i) {
    DbError error;
    if (insertAndCommit(connection, records, i, i + 1, settings, error) == InsertFailure::none) {
      ++stored;
      continue;
    }
    const bool broken = linkBroken(connection, error);
    if (!broken) connection.note(connection.rollback());
    if (broken || namesTheStorage(error.status)) {
      logError(error);
      if (!broken) connection.retire();
      break;
    }
    failed.push_back(i);
    errors.push_back(std::move(error));
  }
  const bool allRefused = i == records.size() && stored == 0;
  if (allRefused && whenAllRefused == AllRefused::keep) {
    // Every record refused: that is the table's doing, not the records'.
    logError(errors.front());
    connection.retire();
  }
  const bool keep = i < records.size() || (allRefused && whenAllRefused == AllRefused::keep);
  std::vector<MsgRecord> kept;
  std::size_t next = 0;
  for (std::size_t k = 0; k < records.size(); ++k) {
    const bool isFailed = next < failed.size() && failed[next] == k;
    if (isFailed) ++next;
    if (keep && (isFailed || k >= i)) {
      kept.push_back(std::move(records[k]));
    } else if (isFailed) {
      logError(errors[next - 1]);
      refused.push_back({std::move(records[k]), oneLine(errors[next - 1].status)});
    }
  }
  records = std::move(kept);
  return !keep;
}

}  // namespace

StoreOutcome storeRecords(std::vector<MsgRecord>& records, const InsertSettings& settings,
                          std::vector<RefusedRecord>& refused, AllRefused whenAllRefused) {
  if (records.empty()) return StoreOutcome::done;
  const int index = settings.databaseIndex;
  DbConnection* connection = dbGetConnection(index, __FILE__, __LINE__);
  if (!connection) {
    writeLogLine("错误：获取数据库连接失败！\n");
    return StoreOutcome::unreachable;
  }
  bool commitAtRelease = false;
  const StoreOutcome outcome =
      storeRecordsOn(*connection, records, settings, commitAtRelease, refused, whenAllRefused);
  dbReleaseConnection(connection, commitAtRelease, index);
  return outcome;
}

StoreOutcome storeRecordsOn(DbConnection& connection, std::vector<MsgRecord>& records,
                            const InsertSettings& settings, bool& commitAtRelease,
                            std::vector<RefusedRecord>& refused, AllRefused whenAllRefused) {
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
  if (failure == InsertFailure::statement || namesTheStorage(error.status)) {
    logError(error);
    connection.retire();
    return StoreOutcome::unreachable;
  }
  if (!storeOneByOne(connection, records, settings, refused, whenAllRefused))
    return StoreOutcome::unreachable;
  commitAtRelease = true;
  return StoreOutcome::done;
}

}  // namespace tavok
