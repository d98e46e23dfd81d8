#pragma once
#include <string>
#include <vector>

#include "service/storage/RecordInsert.h"
#include "utility/db/DbConnection.h"
#include "utility/parsing/MsgRecord.h"

namespace tavok {

enum class StoreOutcome {
  done,         // every record stored, or refused for its content
  unreachable,  // kept: no connection, a broken link, or a failure of the storage
};

// What becomes of a batch every record of which the database refused, none
// of them naming the storage: kept (the table's doing, usually), or refused
// record by record (records tried again after they were refused once).
enum class AllRefused { keep, refuse };

// A record the database refused for its content, with the driver's message
// and SQLSTATE on one line.
struct RefusedRecord {
  MsgRecord record;
  std::string error;
};

// Stores records into the record database on one pooled connection, all of
// them in one unit of work. When that fails:
// - a failure that names the storage (StorageFailure.h), a statement that
//   cannot be prepared, or a broken link: the outcome is unreachable, every
//   record stays in records for the retry and the connection is retired, so
//   the retry logs on afresh;
// - otherwise again one record at a time, each committed alone. A record
//   that fails while others of the batch are stored is refused for its
//   content: it moves to refused (each logged with "错误："). When a record
//   meets a failure of the storage, or no record of the batch can be
//   stored (with AllRefused::keep), the records not stored stay in records,
//   in order, as above.
// A record can have been stored already only when the link broke during its
// own commit. On done records is empty. Any thread.
StoreOutcome storeRecords(std::vector<MsgRecord>& records, const InsertSettings& settings,
                          std::vector<RefusedRecord>& refused,
                          AllRefused whenAllRefused = AllRefused::keep);

// storeRecords on a connection the caller holds; commitAtRelease tells how
// to give it back. A commit the driver reports as done on a session it then
// reports dead counts as the link breaking during the commit.
StoreOutcome storeRecordsOn(DbConnection& connection, std::vector<MsgRecord>& records,
                            const InsertSettings& settings, bool& commitAtRelease,
                            std::vector<RefusedRecord>& refused,
                            AllRefused whenAllRefused = AllRefused::keep);

}  // namespace tavok
