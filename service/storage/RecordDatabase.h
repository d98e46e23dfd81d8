#pragma once
#include <vector>

#include "service/storage/RecordInsert.h"
#include "utility/db/DbConnection.h"
#include "utility/parsing/MsgRecord.h"

namespace tavok {

enum class StoreOutcome {
  done,         // every record stored, or refused for its content and skipped
  unreachable,  // no connection, or the link to the database broke
};

// Stores records into the record database on one pooled connection: all of
// them in one unit of work; when the database refuses that for a record's
// content, again one record at a time, each committed alone, so that only
// the refused records are missing (each logged with "错误："). A statement
// that cannot be prepared stores nothing (logged once). When the database
// cannot be reached the outcome is unreachable and records keeps those not
// stored yet; a record can then have been stored already only when the
// link broke during its own commit. On done records is empty. Any thread.
StoreOutcome storeRecords(std::vector<MsgRecord>& records, const InsertSettings& settings);

// storeRecords on a connection the caller holds; commitAtRelease tells how
// to give it back. A commit the driver reports as done on a session it then
// reports dead counts as the link breaking during the commit.
StoreOutcome storeRecordsOn(DbConnection& connection, std::vector<MsgRecord>& records,
                            const InsertSettings& settings, bool& commitAtRelease);

}  // namespace tavok
