#pragma once
#include <memory>
#include <mutex>

#include "service/storage/RecordBatch.h"
#include "service/storage/RecordHandOver.h"
#include "service/storage/RecordInsert.h"
#include "service/storage/RecordKeeper.h"

namespace tavok {

// Record storage of the process: the hand-over (its open batch, last flush
// time and repeat map live as long as the process), the keeper of what the
// database could not take, and the insert settings of the current run.
class RecordStorage {
 public:
  explicit RecordStorage(RecordHandOver::Clock clock);

  RecordHandOver& handOver() { return handOver_; }
  RecordKeeper& keeper() { return keeper_; }

  // The settings of the run; set at start before the database pool runs.
  // Any thread.
  void setInsertSettings(const InsertSettings& settings);
  InsertSettings insertSettings();

  // The database store of a batch ([common] save-type 1): the batch joins
  // what the keeper holds, or is stored, and kept when the database is
  // unreachable; without a configured database it is dropped. The batch is
  // empty afterwards. Any thread.
  void saveBatch(RecordBatch& batch);

 private:
  RecordHandOver handOver_;
  RecordKeeper keeper_;
  std::mutex mutex_;
  InsertSettings insert_;  // Guarded by mutex_.
};

RecordStorage& recordStorage();

// The spool file in the library folder's data folder (the current folder's
// before the library folder is known).
std::string recordSpoolPath();

}  // namespace tavok
