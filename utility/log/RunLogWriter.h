#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "utility/log/RunLogFile.h"
#include "utility/log/RunLogQueue.h"

namespace tavok {

enum class LogWriting { Direct, Queued };

// Takes the lines of one run log through its queue into its file and onto
// the console (as UTF-8, without the thread id), in the order they were
// queued: Direct, by each caller before its write returns; Queued, by a
// writer thread of its own ("tavok-runlog"), while callers go on and wait
// only when the queue is full. Both put the same bytes into the file. The
// process's run log (RunLog.h) is one of these over runLogQueue() and
// runLogFile(); a test makes its own over a queue and a file of its own.
//
// Lock order: the caller's serialisation of open and close (logMutex() for
// the process's) -> control -> file -> queue.
class RunLogWriter {
 public:
  RunLogWriter(RunLogQueue& queue, RunLogFile& file);
  // Stops the writer thread after it wrote what is queued; no closing line.
  ~RunLogWriter();
  RunLogWriter(const RunLogWriter&) = delete;
  RunLogWriter& operator=(const RunLogWriter&) = delete;

  // Writes out what is queued, closes an open file (closing line), opens
  // path and writes the banner: 0 when the file is open, -1 when it could
  // not be opened. Queued starts the writer thread; Direct (or a failed
  // open) stops it. Open and close are serialised by the caller.
  int open(const std::string& path, LogWriting writing);
  // Stops the writer thread, writes out what is queued, the closing line
  // and closes (no line when no file is open).
  void close();
  // Stops the writer thread after it wrote what is queued. Any thread.
  void stop();

  // One line of threadId, stamped now: queued, or written before the
  // return when no writer thread runs or the message is longer than
  // RunLogQueue::kMaxMessage. Any thread.
  void write(const char* message, std::size_t length, int32_t threadId);
  // Lines gathered with their own stamps, queued under one lock, together
  // when the queue can take them all at once. Any thread.
  void handOver(std::span<const LogEntry> entries);
  // Whether the writer thread takes the lines (a caller may then gather
  // its own). Any thread.
  bool queuedWriting() const { return queuedWriting_.load(std::memory_order_relaxed); }

  // The rotation limit in bytes. Any thread.
  int64_t sizeLimit() const { return sizeLimit_.load(); }
  void setSizeLimit(int64_t bytes) { sizeLimit_.store(bytes); }

  // While held, the writer thread takes no lines: callers wait once the
  // queue is full; a close or a crash write-out still writes them all.
  // Any thread.
  void hold(bool held);

  // For a crash handler: writes the lines still queued into the file with
  // write(2) alone, without a lock or an allocation, after waiting a moment
  // for a writer in the middle of a write; then writeAfterCrash adds more,
  // until endCrashWrite. beginCrashWrite is false when another thread's
  // handler writes already (it waits a moment for that one) or no file was
  // ever opened: nothing to write then.
  bool beginCrashWrite();
  void writeAfterCrash(const LogEntry& entry);
  void endCrashWrite();

  // Around fork(2): the locks are taken before and given back after in both
  // processes; the child has no writer thread and leaves the lines still
  // queued to the parent.
  void prepareFork();
  void parentAfterFork();
  void childAfterFork();

 private:
  void beginFileTurn();
  void endFileTurn();
  void refreshStamp();
  void writePass();
  void writeUpTo(uint64_t position);
  void writeQueuedHere();
  void writeUnqueued(const char* message, std::size_t length, int32_t threadId);
  void waitForRoom(std::unique_lock<std::mutex>& lock, std::size_t size, bool ownStamp);
  void afterPush(std::unique_lock<std::mutex>& lock, uint64_t end);
  void writerBody();
  void startWriter();
  void stopWriter();

  RunLogQueue& queue_;
  RunLogFile& file_;
  std::atomic<int64_t> sizeLimit_{int64_t(15360) * 1048576};
  // Whether the writer thread runs (a copy of writerRunning_ for callers
  // that do not take the queue mutex).
  std::atomic<bool> queuedWriting_{false};

  // The turn at the file, shared with the crash write-out without a lock:
  // whoever writes queued lines into the file (holding fileMutex_) marks its
  // turn; the crash write-out announces itself, waits for a turn in progress
  // to end and then writes from fileDone_ on. A turn does not start while
  // the crash write-out writes.
  std::atomic<bool> inTurn_{false};
  std::atomic<int> turnOwner_{0};
  std::atomic<bool> crashWriting_{false};
  std::atomic<int> crashWriter_{0};
  std::atomic<uint64_t> fileDone_{0};  // queue position up to which the file has the lines
  std::atomic<bool> fileUsed_{false};  // a log was opened once: a crash has work to look at
  LineBatch crashBatch_;

  std::mutex control_;     // opening, closing, the writer's start and stop
  std::mutex fileMutex_;   // the file, the batch and the console text; its holder writes lines out
  std::mutex queueMutex_;  // pushes, the time stamp and the flags below
  std::condition_variable wake_;         // the writer: lines were queued, or stop
  std::condition_variable progress_;     // callers waiting for room
  bool writerRunning_ = false;           // Guarded by queueMutex_.
  bool writerAsleep_ = false;            // Guarded by queueMutex_.
  bool stopRequested_ = false;           // Guarded by queueMutex_.
  bool held_ = false;                    // Guarded by queueMutex_.
  int waiting_ = 0;                      // Guarded by queueMutex_: callers waiting on progress_.
  time_t stampSecond_ = -1;              // Guarded by queueMutex_.
  char stamp_[64] = {};                  // Guarded by queueMutex_: the stamp of stampSecond_.
  std::size_t stampLength_ = 0;          // Guarded by queueMutex_.
  std::unique_ptr<std::thread> writer_;  // Guarded by control_.
  LineBatch batch_;                      // Guarded by fileMutex_.
  std::string console_;                  // Guarded by fileMutex_.
};

// "%Y-%m-%d %H:%M:%S " of now into stamp (room bytes), made again only when
// the second changes: second holds the second of the stamp in stamp.
void refreshRunLogStamp(time_t& second, char* stamp, std::size_t room, std::size_t& length);

}  // namespace tavok
