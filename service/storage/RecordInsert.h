#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "service/storage/RecordPhoto.h"
#include "utility/db/DbConnection.h"
#include "utility/db/DbError.h"
#include "utility/parsing/MsgRecord.h"

namespace tavok {

// What the insert statement needs: the database, the statement ([db]
// sqlstr), the layout of its values and the photo settings.
struct InsertSettings {
  int databaseIndex = 0;  // appDbIndex
  int appId = 0;          // 3: the short layout
  std::string sql;
  bool timeAsText = true;  // [db] isStrTime
  PhotoSettings photo;
  // The img folder the photos are looked at in, shared by the copies of
  // the settings, refreshed once a batch.
  std::shared_ptr<RecordPhotoFolder> photoFolder = std::make_shared<RecordPhotoFolder>();
  // A connection text is set (dbstr or dbstr-crypt). Without one there is
  // no database to wait for, and batches are dropped as they come.
  bool databaseConfigured = true;
};

// The values of one record in the statement's order, as texts and the
// photo: the time first (the controller's time text, or the record's own
// time text when the controller gave none; with timeAsText false the
// record's time is bound as a date-time value instead), then 19 texts (7
// with appId 3), then the photo bytes.
std::vector<std::string> recordInsertTexts(const MsgRecord& record, int appId);

enum class InsertFailure {
  none,
  statement,  // the statement could not be prepared: no row can go in
  row,        // a row was refused (or the link broke) while running
};

// Inserts records[from, to) on the connection without committing. The
// statements stay prepared with the connection (DbStream::openKept). Two
// records or more go in runs of up to 21 rows a statement, the configured
// one-row insert made into one of that many rows; when the statement is of
// another form or the driver refuses that, each record's values run at
// once. A run that fails stores none of its rows (the caller then rolls
// back and stores the records one at a time). On failure the error (the
// statement as configured) and which step failed.
InsertFailure insertRecords(DbConnection& connection, const std::vector<MsgRecord>& records,
                            std::size_t from, std::size_t to, const InsertSettings& settings,
                            DbError& error);

}  // namespace tavok
