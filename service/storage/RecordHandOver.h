#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/RecordBatch.h"
#include "service/storage/RecordJournal.h"
#include "utility/parsing/MsgRecord.h"

namespace tavok {

// The hand-over of kept records into batches: drops a card's repeats within
// the window, collects the rest in the open batch and hands a batch to the
// sink when the open batch is full or the last flush is 30 s old, at the
// arrival of a record. The first record after the object is made is
// flushed alone (the last flush time starts at 0); in a steady stream a
// batch holds bufferSize + 1 records. flushIfAged and flushOpen hand over
// an open batch without a new record (the quiet period and the stop). With
// a journal, each record kept is appended to it before handOver returns
// (so before the record is acknowledged), and the batch carries the
// ticket. Every operation: Any thread, under the batch lock.
class RecordHandOver {
 public:
  static constexpr int64_t kFlushAfterSeconds = 30;

  // Seconds since 1970.
  using Clock = std::function<int64_t()>;
  // Takes the batch (0, the batch is the sink's) or refuses it (non-zero).
  using Sink = std::function<int(std::unique_ptr<RecordBatch>& batch)>;

  struct Rules {
    int bufferSize = 20;    // records that force a flush
    int repeatSeconds = 0;  // the repeat window; 0: none
  };

  // journal: may be null (no journal); it outlives this object.
  explicit RecordHandOver(Clock clock, RecordJournal* journal = nullptr);

  void handOver(const MsgRecord& record, const Rules& rules, const Sink& sink);
  // Flushes an open batch whose last flush is 30 s or more ago.
  void flushIfAged(const Sink& sink);
  // Flushes an open batch now.
  void flushOpen(const Sink& sink);

  std::size_t openRecords();

 private:
  void flushLocked(int64_t now, const Sink& sink);
  bool isRepeatLocked(const std::string& cardNo, int64_t now, int window);
  void pruneRepeatsLocked(int64_t now, int window);

  const Clock clock_;
  RecordJournal* const journal_;
  std::mutex mutex_;                         // the batch lock
  std::vector<MsgRecord> open_;              // Guarded by mutex_.
  JournalTicket openTicket_;                 // Guarded by mutex_.
  int64_t lastFlush_ = 0;                    // Guarded by mutex_.
  std::map<std::string, int64_t> lastSeen_;  // Guarded by mutex_.
  std::size_t pruneAt_ = kFirstPrune;        // Guarded by mutex_.
  static constexpr std::size_t kFirstPrune = 10000;
};

}  // namespace tavok
