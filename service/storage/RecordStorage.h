#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "service/RecordBatch.h"
#include "service/storage/RecordHandOver.h"
#include "service/storage/RecordInsert.h"
#include "service/storage/RecordJournal.h"
#include "service/storage/RecordKeeper.h"

namespace tavok {

// Record storage of the process: the journal, the hand-over (its open
// batch, last flush time and repeat map live as long as the process), the
// keeper of what the database could not take, and the insert settings of
// the current run.
class RecordStorage {
 public:
  using Enqueue = std::function<int(std::unique_ptr<RecordBatch>& batch)>;

  explicit RecordStorage(RecordHandOver::Clock clock);

  RecordJournal& journal() { return journal_; }
  RecordHandOver& handOver() { return handOver_; }
  RecordKeeper& keeper() { return keeper_; }

  // Records that may wait in memory for the database (queued for its
  // workers and kept by the keeper); without applies there is no bound
  // (the URL store). Before start() only.
  void setMemoryBound(std::size_t records, bool applies);
  // Hands a flushed batch to the database pool through enqueue; a batch
  // that would take the records waiting in memory past the bound goes to
  // the keeper's spool instead, to be stored from there in turn. Result as
  // enqueue's. Any thread.
  int handToPool(std::unique_ptr<RecordBatch>& batch, const Enqueue& enqueue);
  // A batch the database pool took is done with (stored, kept or given
  // up): records is the number it held when handToPool queued it. Any
  // thread.
  void leftPool(std::size_t records);

  // The settings of the run; set at start before the database pool runs.
  // Any thread.
  void setInsertSettings(const InsertSettings& settings);
  InsertSettings insertSettings();

  // The database store of a batch ([common] save-type 1): the batch joins
  // what the keeper holds, or is stored, and kept when the database is
  // unreachable or fails as storage; without a configured database it is
  // dropped. The batch is empty afterwards, its journal ticket released
  // once its records are stored or spooled. Any thread.
  void saveBatch(RecordBatch& batch);
  // The URL store of a batch ([common] save-type 2), kept as saveBatch keeps
  // it when an upload fails. Any thread.
  void uploadBatch(RecordBatch& batch, const std::string& urlTemplate);

  // storeRecords (RecordDatabase.h) with the run's settings; the records
  // refused for their content go to the reject file, with one log line
  // counting them. Any thread.
  StoreOutcome storeInDatabase(std::vector<MsgRecord>& records,
                               AllRefused whenAllRefused = AllRefused::keep);

  // Stores the records of a reload file (the reject file renamed by the
  // operator) and removes it: those refused again go back to the reject
  // file, those the database cannot take now are kept. Logs "N records
  // restored from the reject file". Nothing without the file. Any thread.
  void reloadRejected(const std::string& reloadPath);

 private:
  RecordJournal journal_;  // before handOver_, which appends to it
  RecordHandOver handOver_;
  RecordKeeper keeper_;
  std::mutex mutex_;
  InsertSettings insert_;               // Guarded by mutex_.
  std::size_t bound_ = 0;               // Before start() only.
  bool bounded_ = false;                // Before start() only.
  std::atomic<std::size_t> queued_{0};  // Any thread: records queued for the workers
};

RecordStorage& recordStorage();

// The spool file in the library folder's data folder (the current folder's
// before the library folder is known), and beside it the reject file and
// the reload file an operator makes of it.
std::string recordSpoolPath();
std::string recordRejectPath();
std::string recordReloadPath();
// The folder of the spool, where the journal is kept.
std::string recordDataFolder();

}  // namespace tavok
