#include "utility/log/RunLogWriter.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/BriefLock.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"
#include "platform/Threads.h"
#include "utility/log/CrashAltStack.h"
#include "utility/text/TimeHelpers.h"

namespace tavok {

namespace {

constexpr const char* kStampFormat = "%Y-%m-%d %H:%M:%S ";
constexpr const char* kWriterName = "tavok-runlog";  // as ps and /proc show the writer thread
// The queued bytes one pass of the writer takes at most, so that room comes
// back to waiting callers while it works.
constexpr std::size_t kPassBytes = 256 * 1024;
// With nothing queued the writer looks again after a nap, and after this
// many naps sleeps until a caller wakes it.
constexpr auto kNap = std::chrono::microseconds(250);
constexpr int kNapsBeforeSleep = 40;

int kernelThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

void appendEcho(std::string& console, const LogEntry& entry) {
  console.append(entry.stamp, entry.stampLength);
  platform::appendGbkAsUtf8(console, entry.message, entry.length);
}

// The console text in one write, after whatever the process's other
// standard-output writers left in the stream's buffer.
void writeConsole(const std::string& text) {
  if (text.empty()) return;
  std::FILE* out = stdout;
  flockfile(out);
  std::fflush(out);
  const int fd = fileno(out);
  const char* bytes = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, bytes, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes += n;
    left -= std::size_t(n);
  }
  funlockfile(out);
}

// A stamp of now and the caller's thread id, for the banner and the
// closing line of an open or a close.
struct NowStamp {
  std::string text = nowText(kStampFormat, false);
  LogEntry entry() const {
    LogEntry e;
    e.stamp = text.data();
    e.stampLength = text.size();
    e.threadId = platform::threadId();
    return e;
  }
};

}  // namespace

void refreshRunLogStamp(time_t& second, char* stamp, std::size_t room, std::size_t& length) {
  const time_t now = std::time(nullptr);
  if (now == second) return;
  const std::string text = timeValueText(now, 0, kStampFormat, false);
  length = text.size() < room ? text.size() : room - 1;
  std::memcpy(stamp, text.data(), length);
  second = now;
}

RunLogWriter::RunLogWriter(RunLogQueue& queue, RunLogFile& file) : queue_(queue), file_(file) {}

RunLogWriter::~RunLogWriter() { stop(); }

void RunLogWriter::beginFileTurn() {
  for (;;) {
    inTurn_.store(true);
    if (!crashWriting_.load()) break;
    inTurn_.store(false);
    while (crashWriting_.load()) std::this_thread::yield();
  }
  turnOwner_.store(kernelThreadId(), std::memory_order_relaxed);
}

void RunLogWriter::endFileTurn() {
  turnOwner_.store(0, std::memory_order_relaxed);
  inTurn_.store(false);
}

// The caller holds the queue mutex.
void RunLogWriter::refreshStamp() {
  refreshRunLogStamp(stampSecond_, stamp_, sizeof stamp_, stampLength_);
}

// One pass over the queued lines: into the file, onto the console, and the
// room given back. The caller holds the file mutex.
void RunLogWriter::writePass() {
  const uint64_t start = queue_.tail();
  const uint64_t head = queue_.head();
  if (start == head) return;
  uint64_t end = start;
  console_.clear();
  LogEntry entry;
  while (end < head && end - start < kPassBytes) {
    end = queue_.read(end, entry);
    appendEcho(console_, entry);
  }
  beginFileTurn();
  const uint64_t from = fileDone_.load();
  if (from < end) {
    file_.writeEntries(queue_, from, end, sizeLimit_.load(), batch_);
    fileDone_.store(end);
  }
  endFileTurn();
  writeConsole(console_);
  const std::unique_lock<std::mutex> lock = platform::lockBriefly(queueMutex_);
  queue_.release(end);
  if (waiting_ > 0) progress_.notify_all();
}

// Writes out everything queued below position. The caller holds the file
// mutex.
void RunLogWriter::writeUpTo(uint64_t position) {
  while (queue_.tail() < position) writePass();
}

void RunLogWriter::writeQueuedHere() {
  std::lock_guard<std::mutex> lock(fileMutex_);
  writeUpTo(queue_.head());
}

// A message too long for the queue: written by its caller, after
// everything queued before it.
void RunLogWriter::writeUnqueued(const char* message, std::size_t length, int32_t threadId) {
  std::lock_guard<std::mutex> fileLock(fileMutex_);
  writeUpTo(queue_.head());
  char stamp[64];
  LogEntry entry;
  {
    const std::unique_lock<std::mutex> lock = platform::lockBriefly(queueMutex_);
    refreshStamp();
    std::memcpy(stamp, stamp_, stampLength_);
    entry.stampLength = stampLength_;
  }
  entry.stamp = stamp;
  entry.threadId = threadId;
  entry.message = message;
  entry.length = length;
  beginFileTurn();
  file_.writeEntry(entry, sizeLimit_.load(), batch_);
  endFileTurn();
  console_.clear();
  appendEcho(console_, entry);
  writeConsole(console_);
}

// Waits, holding lock on the queue mutex, until an entry of size bytes
// fits; the shared stamp is made again after each wait unless the entry
// brings its own.
void RunLogWriter::waitForRoom(std::unique_lock<std::mutex>& lock, std::size_t size,
                               bool ownStamp) {
  while (!queue_.hasRoom(size)) {
    if (!writerRunning_) {
      lock.unlock();
      writeQueuedHere();
      lock.lock();
    } else {
      // The entries pushed before this one may be all the writer has.
      if (writerAsleep_) wake_.notify_one();
      ++waiting_;
      progress_.wait(lock);
      --waiting_;
    }
    if (!ownStamp) refreshStamp();
  }
}

// After pushes up to end: wakes a sleeping writer, or, with no writer,
// writes the lines out here. Releases lock.
void RunLogWriter::afterPush(std::unique_lock<std::mutex>& lock, uint64_t end) {
  const bool mine = !writerRunning_;
  if (!mine && writerAsleep_) wake_.notify_one();
  lock.unlock();
  if (mine) {
    std::lock_guard<std::mutex> fileLock(fileMutex_);
    writeUpTo(end);
  }
}

void RunLogWriter::write(const char* message, std::size_t length, int32_t threadId) {
  if (length > RunLogQueue::kMaxMessage) {
    writeUnqueued(message, length, threadId);
    return;
  }
  std::unique_lock<std::mutex> lock = platform::lockBriefly(queueMutex_);
  refreshStamp();
  waitForRoom(lock, RunLogQueue::entrySize(stampLength_, length), false);
  LogEntry entry;
  entry.stamp = stamp_;
  entry.stampLength = stampLength_;
  entry.threadId = threadId;
  entry.message = message;
  entry.length = length;
  afterPush(lock, queue_.push(entry));
}

void RunLogWriter::handOver(std::span<const LogEntry> entries) {
  if (entries.empty()) return;
  std::size_t total = 0, largest = 0;
  for (const LogEntry& entry : entries) {
    const std::size_t size = RunLogQueue::entrySize(entry.stampLength, entry.length);
    total += size;
    largest = std::max(largest, size);
  }
  std::unique_lock<std::mutex> lock = platform::lockBriefly(queueMutex_);
  if (total + largest <= RunLogQueue::kCapacity / 2)
    while (!queue_.hasRoomForAll(total, largest)) waitForRoom(lock, total + largest, true);
  uint64_t end = queue_.head();
  for (const LogEntry& entry : entries) {
    waitForRoom(lock, RunLogQueue::entrySize(entry.stampLength, entry.length), true);
    end = queue_.push(entry);
  }
  afterPush(lock, end);
}

void RunLogWriter::writerBody() {
  CrashAltStack altStack;
  for (;;) {
    bool last = false;
    uint64_t target = 0;
    {
      std::unique_lock<std::mutex> lock = platform::lockBriefly(queueMutex_);
      // Short naps first: a caller wakes only a writer that sleeps, so
      // while lines keep coming no caller pays for a wake-up.
      for (int naps = 0; (queue_.tail() == queue_.head() || held_) && !stopRequested_;) {
        if (naps < kNapsBeforeSleep) {
          ++naps;
          wake_.wait_for(lock, kNap);
          continue;
        }
        writerAsleep_ = true;
        wake_.wait(lock);
        writerAsleep_ = false;
      }
      if (stopRequested_) {
        // From here on callers write their own lines; this thread writes
        // out what was queued before.
        writerRunning_ = false;
        queuedWriting_.store(false);
        last = true;
        target = queue_.head();
        if (waiting_ > 0) progress_.notify_all();
      }
    }
    std::lock_guard<std::mutex> lock(fileMutex_);
    if (last) {
      writeUpTo(target);
      return;
    }
    writePass();
  }
}

// The caller holds control.
void RunLogWriter::startWriter() {
  if (writer_) return;
  {
    const std::unique_lock<std::mutex> lock = platform::lockBriefly(queueMutex_);
    stopRequested_ = false;
    writerRunning_ = true;
    queuedWriting_.store(true);
  }
  writer_ = std::make_unique<std::thread>([this] { writerBody(); });
  ::pthread_setname_np(writer_->native_handle(), kWriterName);
}

// The caller holds control.
void RunLogWriter::stopWriter() {
  if (!writer_) return;
  {
    const std::unique_lock<std::mutex> lock = platform::lockBriefly(queueMutex_);
    stopRequested_ = true;
    wake_.notify_one();
  }
  writer_->join();
  writer_.reset();
}

void RunLogWriter::stop() {
  std::lock_guard<std::mutex> lock(control_);
  stopWriter();
}

int RunLogWriter::open(const std::string& path, LogWriting writing) {
  std::lock_guard<std::mutex> control(control_);
  // Resolved once, so a rotation after the current folder moved still
  // deletes and reopens this same file.
  const std::string resolved = platform::systemPath(path);
  int result;
  {
    std::lock_guard<std::mutex> lock(fileMutex_);
    writeUpTo(queue_.head());
    const NowStamp now;
    beginFileTurn();
    result = file_.open(path, resolved, now.entry(), batch_);
    endFileTurn();
    fileUsed_.store(true);
  }
  if (writing == LogWriting::Queued && result == 0)
    startWriter();
  else
    stopWriter();
  return result;
}

void RunLogWriter::close() {
  std::lock_guard<std::mutex> control(control_);
  stopWriter();
  std::lock_guard<std::mutex> lock(fileMutex_);
  writeUpTo(queue_.head());
  const NowStamp now;
  beginFileTurn();
  file_.close(now.entry(), batch_);
  endFileTurn();
}

void RunLogWriter::hold(bool held) {
  const std::unique_lock<std::mutex> lock = platform::lockBriefly(queueMutex_);
  held_ = held;
  wake_.notify_one();
}

bool RunLogWriter::beginCrashWrite() {
  if (!fileUsed_.load()) return false;
  const int self = kernelThreadId();
  int expected = 0;
  constexpr int kWaitSteps = 2000;  // a millisecond each
  const timespec step{0, 1000000};
  if (!crashWriter_.compare_exchange_strong(expected, self)) {
    // Another thread's handler writes; a fault inside our own write-out
    // ends here.
    for (int i = 0; i < kWaitSteps && expected != self && crashWriter_.load() != 0; ++i)
      ::nanosleep(&step, nullptr);
    return false;
  }
  crashWriting_.store(true);
  if (turnOwner_.load(std::memory_order_relaxed) != self)
    for (int i = 0; i < kWaitSteps && inTurn_.load(); ++i) ::nanosleep(&step, nullptr);
  const uint64_t end = queue_.head();
  const uint64_t from = fileDone_.load();
  if (from < end) {
    file_.writeEntries(queue_, from, end, sizeLimit_.load(), crashBatch_);
    fileDone_.store(end);
  }
  return true;
}

void RunLogWriter::writeAfterCrash(const LogEntry& entry) {
  file_.writeEntry(entry, sizeLimit_.load(), crashBatch_);
}

void RunLogWriter::endCrashWrite() {
  crashWriting_.store(false);
  crashWriter_.store(0);
}

void RunLogWriter::prepareFork() {
  control_.lock();
  fileMutex_.lock();
  queueMutex_.lock();
}

void RunLogWriter::parentAfterFork() {
  queueMutex_.unlock();
  fileMutex_.unlock();
  control_.unlock();
}

void RunLogWriter::childAfterFork() {
  static_cast<void>(writer_.release());  // the parent's thread, not ours to join
  writerRunning_ = false;
  queuedWriting_.store(false);
  writerAsleep_ = false;
  stopRequested_ = false;
  waiting_ = 0;
  fileDone_.store(queue_.head());
  queue_.release(queue_.head());
  queueMutex_.unlock();
  fileMutex_.unlock();
  control_.unlock();
}

}  // namespace tavok
