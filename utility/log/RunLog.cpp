#include "utility/log/RunLog.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"
#include "platform/Threads.h"
#include "utility/log/CrashAltStack.h"
#include "utility/log/RunLogFile.h"
#include "utility/log/RunLogQueue.h"
#include "utility/text/TimeHelpers.h"

namespace tavok {

const char* const kRunLogPath = ".\\log\\运行日志.txt";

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

std::atomic<int64_t> gLogSizeLimit{int64_t(15360) * 1048576};
std::atomic<bool> gDebugOutput{false};

thread_local std::vector<std::string>* tTranscript = nullptr;

// The lines a thread gathers inside a RunLogHandOver: each entry a header,
// its stamp and its message.
struct PendingHeader {
  uint32_t stampLength;
  int32_t threadId;
  uint64_t length;
};
struct PendingLines {
  std::string bytes;
  int depth = 0;
  time_t stampSecond = -1;  // the thread's own stamp of that second
  char stamp[64] = {};
  std::size_t stampLength = 0;
};
// A batch hands itself over early past this size.
constexpr std::size_t kPendingLimit = 64 * 1024;
thread_local PendingLines tLines;
// Set while the thread gathers.
thread_local PendingLines* tPending = nullptr;

// Where the crash handler finds the lines its own thread gathered, without
// touching thread-local storage (which a library loaded at run time may
// allocate on first use): a slot per gathering thread, claimed at its first
// hand-over and given back when the thread ends. A thread finding no free
// slot gathers all the same; a crash then loses its gathered lines.
struct GatheringSlot {
  std::atomic<int> thread{0};                       // kernel thread id, 0: free
  std::atomic<const PendingLines*> lines{nullptr};  // set while the thread gathers
};
constexpr std::size_t kGatheringSlots = 256;
GatheringSlot gGathering[kGatheringSlots];

struct SlotClaim {
  GatheringSlot* slot = nullptr;
  bool tried = false;
  ~SlotClaim() {
    if (slot == nullptr) return;
    slot->lines.store(nullptr);
    slot->thread.store(0);
  }
};
thread_local SlotClaim tSlot;
// Whether the writer thread runs (a copy of the state's flag for the
// gathering threads, which do not take the queue mutex per line).
std::atomic<bool> gQueuedWriting{false};

// The turn at the file, shared with the crash handler without a lock:
// whoever writes queued lines into the file (holding the file mutex) marks
// its turn; the crash handler announces itself, waits for a turn in
// progress to end and then writes from fileDone on. A turn does not start
// while the handler writes.
std::atomic<bool> gInTurn{false};
std::atomic<int> gTurnOwner{0};
std::atomic<bool> gCrashWriting{false};
std::atomic<int> gCrashWriter{0};
std::atomic<uint64_t> gFileDone{0};  // queue position up to which the file has the lines
std::atomic<bool> gFileUsed{false};  // a log was opened once: the handler has work to look at
LineBatch gCrashBatch;

// Lock order: logMutex (callers) -> control -> file -> queue.
struct RunLogState {
  std::mutex control;  // opening, closing, the writer's start and stop
  std::mutex file;     // the file, the batch and the console text; its holder writes lines out
  std::mutex queue;    // pushes, the time stamp and the flags below
  std::condition_variable wake;      // the writer: lines were queued, or stop
  std::condition_variable progress;  // callers waiting for room
  bool writerRunning = false;        // guarded by queue
  bool writerAsleep = false;         // guarded by queue
  bool stopRequested = false;        // guarded by queue
  bool held = false;                 // guarded by queue: a test keeps the writer from the lines
  int waiting = 0;                   // guarded by queue: callers waiting on progress
  time_t stampSecond = -1;           // guarded by queue
  char stamp[64] = {};               // guarded by queue: the stamp of stampSecond
  std::size_t stampLength = 0;
  std::unique_ptr<std::thread> writer;  // guarded by control
  LineBatch batch;                      // guarded by file
  std::string console;                  // guarded by file
};

// Never destroyed: lines may come until the process ends.
RunLogState& state() {
  static RunLogState* const s = new RunLogState;
  return *s;
}

int kernelThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

void beginFileTurn() {
  for (;;) {
    gInTurn.store(true);
    if (!gCrashWriting.load()) break;
    gInTurn.store(false);
    while (gCrashWriting.load()) std::this_thread::yield();
  }
  gTurnOwner.store(kernelThreadId(), std::memory_order_relaxed);
}

void endFileTurn() {
  gTurnOwner.store(0, std::memory_order_relaxed);
  gInTurn.store(false);
}

// The stamp of now, made again only when the second changes.
template <typename Holder>
void refreshStampOf(Holder& h) {
  const time_t now = std::time(nullptr);
  if (now == h.stampSecond) return;
  const std::string text = timeValueText(now, 0, kStampFormat, false);
  h.stampLength = text.size() < sizeof h.stamp ? text.size() : sizeof h.stamp - 1;
  std::memcpy(h.stamp, text.data(), h.stampLength);
  h.stampSecond = now;
}

// The caller holds the queue mutex.
void refreshStamp(RunLogState& s) { refreshStampOf(s); }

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

// One pass over the queued lines: into the file, onto the console, and the
// room given back. The caller holds the file mutex.
void writePass(RunLogState& s) {
  RunLogQueue& queue = runLogQueue();
  const uint64_t start = queue.tail();
  const uint64_t head = queue.head();
  if (start == head) return;
  uint64_t end = start;
  s.console.clear();
  LogEntry entry;
  while (end < head && end - start < kPassBytes) {
    end = queue.read(end, entry);
    appendEcho(s.console, entry);
  }
  beginFileTurn();
  const uint64_t from = gFileDone.load();
  if (from < end) {
    runLogFile().writeEntries(queue, from, end, gLogSizeLimit.load(), s.batch);
    gFileDone.store(end);
  }
  endFileTurn();
  writeConsole(s.console);
  std::lock_guard<std::mutex> lock(s.queue);
  queue.release(end);
  if (s.waiting > 0) s.progress.notify_all();
}

// Writes out everything queued below position. The caller holds the file
// mutex.
void writeUpTo(RunLogState& s, uint64_t position) {
  while (runLogQueue().tail() < position) writePass(s);
}

void writeQueuedHere(RunLogState& s) {
  std::lock_guard<std::mutex> lock(s.file);
  writeUpTo(s, runLogQueue().head());
}

// A message too long for the queue: written by its caller, after
// everything queued before it.
void writeUnqueued(RunLogState& s, const char* message, std::size_t length, int32_t threadId) {
  std::lock_guard<std::mutex> fileLock(s.file);
  writeUpTo(s, runLogQueue().head());
  char stamp[64];
  LogEntry entry;
  {
    std::lock_guard<std::mutex> lock(s.queue);
    refreshStamp(s);
    std::memcpy(stamp, s.stamp, s.stampLength);
    entry.stampLength = s.stampLength;
  }
  entry.stamp = stamp;
  entry.threadId = threadId;
  entry.message = message;
  entry.length = length;
  beginFileTurn();
  runLogFile().writeEntry(entry, gLogSizeLimit.load(), s.batch);
  endFileTurn();
  s.console.clear();
  appendEcho(s.console, entry);
  writeConsole(s.console);
}

// Waits, holding lock on the queue mutex, until an entry of size bytes
// fits; the shared stamp is made again after each wait unless the entry
// brings its own.
void waitForRoom(RunLogState& s, std::unique_lock<std::mutex>& lock, std::size_t size,
                 bool ownStamp) {
  RunLogQueue& queue = runLogQueue();
  while (!queue.hasRoom(size)) {
    if (!s.writerRunning) {
      lock.unlock();
      writeQueuedHere(s);
      lock.lock();
    } else {
      // The entries pushed before this one may be all the writer has.
      if (s.writerAsleep) s.wake.notify_one();
      ++s.waiting;
      s.progress.wait(lock);
      --s.waiting;
    }
    if (!ownStamp) refreshStamp(s);
  }
}

// After pushes up to end: wakes a sleeping writer, or, with no writer,
// writes the lines out here. Releases lock.
void afterPush(RunLogState& s, std::unique_lock<std::mutex>& lock, uint64_t end) {
  const bool mine = !s.writerRunning;
  if (!mine && s.writerAsleep) s.wake.notify_one();
  lock.unlock();
  if (mine) {
    std::lock_guard<std::mutex> fileLock(s.file);
    writeUpTo(s, end);
  }
}

void gather(PendingLines& pending, const char* message, std::size_t length, int32_t threadId) {
  refreshStampOf(pending);
  const PendingHeader header{uint32_t(pending.stampLength), threadId, length};
  pending.bytes.append(reinterpret_cast<const char*>(&header), sizeof header);
  pending.bytes.append(pending.stamp, pending.stampLength);
  pending.bytes.append(message, length);
}

// The gathered entry at position at (bounds checked: false past the end or
// on a torn entry); next is the position after it.
bool pendingEntry(const PendingLines& pending, std::size_t at, LogEntry& entry, std::size_t& next) {
  const std::size_t size = pending.bytes.size();
  if (at + sizeof(PendingHeader) > size) return false;
  PendingHeader header;
  std::memcpy(&header, pending.bytes.data() + at, sizeof header);
  if (header.stampLength > size || header.length > size ||
      at + sizeof header + header.stampLength + header.length > size)
    return false;
  entry.stamp = pending.bytes.data() + at + sizeof header;
  entry.stampLength = header.stampLength;
  entry.threadId = header.threadId;
  entry.message = entry.stamp + header.stampLength;
  entry.length = std::size_t(header.length);
  next = at + sizeof header + header.stampLength + std::size_t(header.length);
  return true;
}

// Queues the gathered lines under one lock, together when the queue can
// take them all at once.
void handOverPending(RunLogState& s, PendingLines& pending) {
  if (pending.bytes.empty()) return;
  RunLogQueue& queue = runLogQueue();
  std::size_t total = 0, largest = 0;
  LogEntry entry;
  for (std::size_t at = 0, next = 0; pendingEntry(pending, at, entry, next); at = next) {
    const std::size_t size = RunLogQueue::entrySize(entry.stampLength, entry.length);
    total += size;
    largest = std::max(largest, size);
  }
  std::unique_lock<std::mutex> lock(s.queue);
  if (total + largest <= RunLogQueue::kCapacity / 2)
    while (!queue.hasRoomForAll(total, largest)) waitForRoom(s, lock, total + largest, true);
  uint64_t end = queue.head();
  for (std::size_t at = 0, next = 0; pendingEntry(pending, at, entry, next); at = next) {
    waitForRoom(s, lock, RunLogQueue::entrySize(entry.stampLength, entry.length), true);
    end = queue.push(entry);
  }
  pending.bytes.clear();
  afterPush(s, lock, end);
}

void handOverHere() {
  if (PendingLines* pending = tPending) handOverPending(state(), *pending);
}

void writerBody() {
  CrashAltStack altStack;
  RunLogState& s = state();
  RunLogQueue& queue = runLogQueue();
  for (;;) {
    bool last = false;
    uint64_t target = 0;
    {
      std::unique_lock<std::mutex> lock(s.queue);
      // Short naps first: a caller wakes only a writer that sleeps, so
      // while lines keep coming no caller pays for a wake-up.
      for (int naps = 0; (queue.tail() == queue.head() || s.held) && !s.stopRequested;) {
        if (naps < kNapsBeforeSleep) {
          ++naps;
          s.wake.wait_for(lock, kNap);
          continue;
        }
        s.writerAsleep = true;
        s.wake.wait(lock);
        s.writerAsleep = false;
      }
      if (s.stopRequested) {
        // From here on callers write their own lines; this thread writes
        // out what was queued before.
        s.writerRunning = false;
        gQueuedWriting.store(false);
        last = true;
        target = queue.head();
        if (s.waiting > 0) s.progress.notify_all();
      }
    }
    std::lock_guard<std::mutex> lock(s.file);
    if (last) {
      writeUpTo(s, target);
      return;
    }
    writePass(s);
  }
}

void prepareFork() {
  RunLogState& s = state();
  s.control.lock();
  s.file.lock();
  s.queue.lock();
}

void parentAfterFork() {
  RunLogState& s = state();
  s.queue.unlock();
  s.file.unlock();
  s.control.unlock();
}

// The child has no writer thread: it writes its own lines, and leaves the
// ones still queued to the parent, whose writer writes them.
void childAfterFork() {
  RunLogState& s = state();
  static_cast<void>(s.writer.release());  // the parent's thread, not ours to join
  s.writerRunning = false;
  gQueuedWriting.store(false);
  s.writerAsleep = false;
  s.stopRequested = false;
  s.waiting = 0;
  RunLogQueue& queue = runLogQueue();
  gFileDone.store(queue.head());
  queue.release(queue.head());
  s.queue.unlock();
  s.file.unlock();
  s.control.unlock();
}

// The caller holds control.
void startWriter(RunLogState& s) {
  if (s.writer) return;
  static std::once_flag forkHandlers;
  std::call_once(forkHandlers,
                 [] { ::pthread_atfork(prepareFork, parentAfterFork, childAfterFork); });
  {
    std::lock_guard<std::mutex> lock(s.queue);
    s.stopRequested = false;
    s.writerRunning = true;
    gQueuedWriting.store(true);
  }
  s.writer = std::make_unique<std::thread>(writerBody);
  ::pthread_setname_np(s.writer->native_handle(), kWriterName);
}

// The caller holds control.
void stopWriter(RunLogState& s) {
  if (!s.writer) return;
  {
    std::lock_guard<std::mutex> lock(s.queue);
    s.stopRequested = true;
    s.wake.notify_one();
  }
  s.writer->join();
  s.writer.reset();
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

// Drains the queue and stops the writer when the library is unloaded (or
// the process exits).
struct StopAtUnload {
  ~StopAtUnload() {
    RunLogState& s = state();
    std::lock_guard<std::mutex> lock(s.control);
    stopWriter(s);
  }
} gStopAtUnload;

}  // namespace

std::mutex& logMutex() {
  static std::mutex m;
  return m;
}

bool debugOutput() { return gDebugOutput.load(); }
void setDebugOutput(bool on) { gDebugOutput.store(on); }

int64_t logSizeLimit() { return gLogSizeLimit.load(); }
void setLogSizeLimit(int64_t bytes) { gLogSizeLimit.store(bytes); }

int openLogFile(const std::string& path, LogWriting writing) {
  handOverHere();
  RunLogState& s = state();
  std::lock_guard<std::mutex> control(s.control);
  // Resolved once, so a rotation after the current folder moved still
  // deletes and reopens this same file.
  const std::string resolved = platform::systemPath(path);
  int result;
  {
    std::lock_guard<std::mutex> lock(s.file);
    writeUpTo(s, runLogQueue().head());
    const NowStamp now;
    beginFileTurn();
    result = runLogFile().open(path, resolved, now.entry(), s.batch);
    endFileTurn();
    gFileUsed.store(true);
  }
  if (writing == LogWriting::Queued && result == 0)
    startWriter(s);
  else
    stopWriter(s);
  return result;
}

void closeLogFile() {
  handOverHere();
  RunLogState& s = state();
  std::lock_guard<std::mutex> control(s.control);
  stopWriter(s);
  std::lock_guard<std::mutex> lock(s.file);
  writeUpTo(s, runLogQueue().head());
  const NowStamp now;
  beginFileTurn();
  runLogFile().close(now.entry(), s.batch);
  endFileTurn();
}

void writeLogText(const char* message, std::size_t length) {
  if (tTranscript != nullptr) tTranscript->emplace_back(message, length);
  RunLogState& s = state();
  const int32_t threadId = platform::threadId();
  if (PendingLines* pending = tPending) {
    if (length <= RunLogQueue::kMaxMessage && gQueuedWriting.load(std::memory_order_relaxed)) {
      gather(*pending, message, length, threadId);
      if (pending->bytes.size() >= kPendingLimit) handOverPending(s, *pending);
      return;
    }
    handOverPending(s, *pending);
  }
  if (length > RunLogQueue::kMaxMessage) {
    writeUnqueued(s, message, length, threadId);
    return;
  }
  RunLogQueue& queue = runLogQueue();
  std::unique_lock<std::mutex> lock(s.queue);
  refreshStamp(s);
  waitForRoom(s, lock, RunLogQueue::entrySize(s.stampLength, length), false);
  LogEntry entry;
  entry.stamp = s.stamp;
  entry.stampLength = s.stampLength;
  entry.threadId = threadId;
  entry.message = message;
  entry.length = length;
  afterPush(s, lock, queue.push(entry));
}

void writeLogLine(const char* format, ...) {
  // Formatted once: the file keeps at most 1,023 bytes, the console gets the
  // whole message.
  char message[1024];
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(message, sizeof message, format, copy);
  va_end(copy);
  if (needed < int(sizeof message)) {
    va_end(args);
    writeLogText(message, needed > 0 ? std::size_t(needed) : 0);
    return;
  }
  std::string whole(std::size_t(needed) + 1, '\0');
  std::vsnprintf(whole.data(), whole.size(), format, args);
  va_end(args);
  writeLogText(whole.data(), std::size_t(needed));
}

void writeOutQueuedRunLog() {
  if (!gFileUsed.load()) return;
  const int self = kernelThreadId();
  int expected = 0;
  constexpr int kWaitSteps = 2000;  // a millisecond each
  const timespec step{0, 1000000};
  if (!gCrashWriter.compare_exchange_strong(expected, self)) {
    // Another thread's handler writes; a fault inside our own write-out
    // ends here.
    for (int i = 0; i < kWaitSteps && expected != self && gCrashWriter.load() != 0; ++i)
      ::nanosleep(&step, nullptr);
    return;
  }
  gCrashWriting.store(true);
  if (gTurnOwner.load(std::memory_order_relaxed) != self)
    for (int i = 0; i < kWaitSteps && gInTurn.load(); ++i) ::nanosleep(&step, nullptr);
  RunLogQueue& queue = runLogQueue();
  const uint64_t end = queue.head();
  const uint64_t from = gFileDone.load();
  if (from < end) {
    runLogFile().writeEntries(queue, from, end, gLogSizeLimit.load(), gCrashBatch);
    gFileDone.store(end);
  }
  // The lines this thread gathered and had not handed over yet.
  for (const GatheringSlot& slot : gGathering) {
    if (slot.thread.load() != self) continue;
    if (const PendingLines* pending = slot.lines.load()) {
      LogEntry entry;
      for (std::size_t at = 0, next = 0; pendingEntry(*pending, at, entry, next); at = next)
        runLogFile().writeEntry(entry, gLogSizeLimit.load(), gCrashBatch);
    }
    break;
  }
  gCrashWriting.store(false);
  gCrashWriter.store(0);
}

void holdRunLogWriterForTests(bool hold) {
  RunLogState& s = state();
  std::lock_guard<std::mutex> lock(s.queue);
  s.held = hold;
  s.wake.notify_one();
}

RunLogHandOver::RunLogHandOver() {
  if (tLines.depth++ > 0) return;
  tPending = &tLines;
  if (!tSlot.tried) {
    tSlot.tried = true;
    const int self = kernelThreadId();
    for (GatheringSlot& slot : gGathering) {
      int free = 0;
      if (slot.thread.compare_exchange_strong(free, self)) {
        tSlot.slot = &slot;
        break;
      }
    }
  }
  if (tSlot.slot != nullptr) tSlot.slot->lines.store(&tLines);
}

RunLogHandOver::~RunLogHandOver() {
  if (--tLines.depth > 0) return;
  handOverPending(state(), tLines);
  if (tSlot.slot != nullptr) tSlot.slot->lines.store(nullptr);
  tPending = nullptr;
}

RunLogTranscript::RunLogTranscript() : previous_(tTranscript) { tTranscript = &messages_; }

RunLogTranscript::~RunLogTranscript() { finish(); }

std::vector<std::string> RunLogTranscript::finish() {
  if (active_) {
    tTranscript = previous_;
    active_ = false;
  }
  return std::move(messages_);
}

void writeLogMessages(const std::vector<std::string>& messages) {
  for (const std::string& message : messages) writeLogText(message.data(), message.size());
}

int openServiceRunLog(int64_t sizeLimit, bool debugEnabled) {
  setLogSizeLimit(sizeLimit);
  if (debugEnabled) {
    setDebugOutput(true);
    return 0;
  }
  setDebugOutput(false);
  platform::createFolder(".\\log");
  if (platform::fileSize(kRunLogPath) > kRunLogStartSizeLimit) platform::removeFile(kRunLogPath);
  std::lock_guard<std::mutex> lock(logMutex());
  return openLogFile(kRunLogPath, LogWriting::Queued);
}

void closeServiceRunLog() {
  std::lock_guard<std::mutex> lock(logMutex());
  closeLogFile();
}

FunctionTrace::FunctionTrace(const char* name, const char* file, int line)
    : name_(name), file_(file), line_(line) {
  writeLogLine("function start called, threadId=%d,name=%s,file=%s,line=%d\n", platform::threadId(),
               name_, file_, line_);
}

FunctionTrace::~FunctionTrace() {
  writeLogLine("function stop  called, threadId=%d,name=%s,file=%s,line=%d\n", platform::threadId(),
               name_, file_, line_);
}

}  // namespace tavok
