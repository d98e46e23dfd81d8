#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/RecordBatch.h"
#include "service/storage/RecordDatabase.h"
#include "service/storage/RecordJournal.h"
#include "utility/parsing/MsgRecord.h"

namespace tavok {

// Keeps the records the record database could not take (it was
// unreachable) until it can, so that no acknowledged record is lost:
// - in memory up to a bound, the records beyond it in the spool file;
// - a thread of its own retries with a pause that doubles from the first
//   to the longest, the spool first (the one a stop left, then the newer),
//   then memory, oldest first;
// - while anything is kept, new batches join the kept ones (keepIfHolding),
//   so they are stored in turn and no batch waits for a log-on of its own;
// - stop first stores the batches in memory when the database answered at
//   the last try, then writes what is left in memory to the spool; the next
//   start inserts the spool.
// Before the thread's first try it runs the start step (the tables are
// made then); until that is done every batch is kept. A start step that
// did not succeed (the database was away) runs again before each later try,
// until it succeeds once. Each batch the thread stores joins the batches
// kept after it, up to spoolChunk records, so that a record refused for its
// content is stored beside others and found out. The start logs how many
// records the spool holds ("N records restored from the spool"); the stop
// logs how many it holds then ("N records spooled"). A batch's journal
// ticket stays with its records and goes back to the journal once they
// are stored or spooled. Every member: Any thread, except start and stop
// (the door-service thread, one at a time).
class RecordKeeper {
 public:
  // Stores records, removing those done (StoreOutcome as storeRecords).
  using Store = std::function<StoreOutcome(std::vector<MsgRecord>& records)>;

  // The start step: true when done, false to run it again at the next try.
  using StartStep = std::function<bool()>;

  struct Options {
    std::string spoolPath;         // the newer spool; "<path>.inserting" the one in hand
    std::size_t inMemory = 10000;  // records kept in memory before the spool
    std::chrono::milliseconds firstPause{1000};
    std::chrono::milliseconds longestPause{30000};
    std::size_t spoolChunk = 500;      // records taken from the spool per store
    RecordJournal* journal = nullptr;  // told of records stored or spooled
    bool syncSpool = false;            // the spool reaches the disk before that
  };

  RecordKeeper() = default;
  ~RecordKeeper();
  RecordKeeper(const RecordKeeper&) = delete;
  RecordKeeper& operator=(const RecordKeeper&) = delete;

  // Starts the thread: first startStep (may be empty), then the retries.
  void start(Store store, Options options, StartStep startStep);
  // Ends the thread (after the store in progress) and spools what is kept
  // in memory. Nothing when not started.
  void stop();

  // Keeps the records when anything is kept already (or the start step is
  // not done yet): true, and records is emptied. False: store them
  // yourself.
  bool keepIfHolding(std::vector<MsgRecord>& records);
  // Keeps records the database could not take; records is emptied.
  void keep(std::vector<MsgRecord>& records);
  // The same for a batch with its journal ticket; the batch is emptied.
  bool keepIfHolding(RecordBatch& batch);
  void keep(RecordBatch& batch);
  // Keeps what the journal restored at the start, before new records.
  void keepRestored(RecordBatch& batch);
  // Puts a batch beyond the memory bound straight into the spool (into
  // memory when the spool cannot be written); it is stored from there in
  // turn. The batch is emptied.
  void spool(RecordBatch& batch);

  // Records kept in memory, and whether a spool file is waiting.
  std::size_t inMemory();
  bool spoolWaiting();
  // True when nothing is kept and the start step is done.
  bool idle();

 private:
  void run();
  bool runStartStep();
  void countAtStart();
  std::size_t spooledLocked() const;
  bool retryOnce();
  StoreOutcome storeSafely(std::vector<MsgRecord>& records);
  bool drainSpoolFile(const std::string& path);
  bool drainMemory();
  bool holdingLocked() const;
  void keepLocked(RecordBatch& batch, bool toSpool);
  bool spoolLocked(RecordBatch& batch);
  void forget(JournalTicket& ticket);
  bool waitForWork(bool started);
  bool pause(std::chrono::milliseconds duration);
  std::string inHandPath() const { return options_.spoolPath + ".inserting"; }

  Store store_;      // set by start, read by the thread
  Options options_;  // set by start, read by every member
  StartStep startStep_;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<RecordBatch> memory_;  // Guarded by mutex_.
  std::size_t memoryRecords_ = 0;   // Guarded by mutex_.
  std::size_t inFlight_ = 0;        // Guarded by mutex_: records the thread holds
  bool spoolWaiting_ = false;       // Guarded by mutex_.
  bool ready_ = false;              // Guarded by mutex_: the start step is done
  bool stopping_ = false;           // Guarded by mutex_.
  bool finalPass_ = false;          // Guarded by mutex_: storing memory at the stop
  bool outage_ = false;             // Guarded by mutex_: logged as begun
};

}  // namespace tavok
