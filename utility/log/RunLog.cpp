#include "utility/log/RunLog.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "platform/Files.h"
#include "platform/Threads.h"
#include "utility/log/RunLogFile.h"
#include "utility/log/RunLogQueue.h"
#include "utility/log/RunLogWriter.h"

namespace tavok {

const char* const kRunLogPath = ".\\log\\运行日志.txt";

namespace {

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
  std::vector<LogEntry> entries;  // the hand-over's view of bytes, kept for its room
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

// The writer of the process's run log, made at its first use and never
// destroyed: lines may come until the process ends. gMadeWriter is set once
// it exists, so that a crash handler finds it without making it.
std::atomic<RunLogWriter*> gMadeWriter{nullptr};

RunLogWriter& writer() {
  static RunLogWriter* const w = [] {
    auto* made = new RunLogWriter(runLogQueue(), runLogFile());
    gMadeWriter.store(made);
    return made;
  }();
  return *w;
}

int kernelThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

void gather(PendingLines& pending, const char* message, std::size_t length, int32_t threadId) {
  refreshRunLogStamp(pending.stampSecond, pending.stamp, sizeof pending.stamp, pending.stampLength);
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

// Queues the gathered lines together (RunLogWriter::handOver).
void handOverPending(PendingLines& pending) {
  if (pending.bytes.empty()) return;
  pending.entries.clear();
  LogEntry entry;
  for (std::size_t at = 0, next = 0; pendingEntry(pending, at, entry, next); at = next)
    pending.entries.push_back(entry);
  writer().handOver(pending.entries);
  pending.entries.clear();
  pending.bytes.clear();
}

void handOverHere() {
  if (PendingLines* pending = tPending) handOverPending(*pending);
}

void prepareFork() { writer().prepareFork(); }
void parentAfterFork() { writer().parentAfterFork(); }
void childAfterFork() { writer().childAfterFork(); }

// Drains the queue and stops the writer when the library is unloaded (or
// the process exits).
struct StopAtUnload {
  ~StopAtUnload() { writer().stop(); }
} gStopAtUnload;

}  // namespace

std::mutex& logMutex() {
  static std::mutex m;
  return m;
}

bool debugOutput() { return gDebugOutput.load(); }
void setDebugOutput(bool on) { gDebugOutput.store(on); }

int64_t logSizeLimit() { return writer().sizeLimit(); }
void setLogSizeLimit(int64_t bytes) { writer().setSizeLimit(bytes); }

int openLogFile(const std::string& path, LogWriting writing) {
  handOverHere();
  if (writing == LogWriting::Queued) {
    static std::once_flag forkHandlers;
    std::call_once(forkHandlers,
                   [] { ::pthread_atfork(prepareFork, parentAfterFork, childAfterFork); });
  }
  return writer().open(path, writing);
}

void closeLogFile() {
  handOverHere();
  writer().close();
}

void writeLogText(const char* message, std::size_t length) {
  if (tTranscript != nullptr) tTranscript->emplace_back(message, length);
  RunLogWriter& w = writer();
  const int32_t threadId = platform::threadId();
  if (PendingLines* pending = tPending) {
    if (length <= RunLogQueue::kMaxMessage && w.queuedWriting()) {
      gather(*pending, message, length, threadId);
      if (pending->bytes.size() >= kPendingLimit) handOverPending(*pending);
      return;
    }
    handOverPending(*pending);
  }
  w.write(message, length, threadId);
}

void writeLogLine(const char* format, ...) {
  // A line without conversions is its own text: no formatting pass.
  const char* const percent = ::strchrnul(format, '%');
  if (*percent == '\0') {
    writeLogText(format, std::size_t(percent - format));
    return;
  }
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
  // Without a writer nothing was ever logged; making one here would
  // allocate inside the signal handler.
  RunLogWriter* const made = gMadeWriter.load();
  if (made == nullptr) return;
  RunLogWriter& w = *made;
  if (!w.beginCrashWrite()) return;
  // The lines this thread gathered and had not handed over yet.
  const int self = kernelThreadId();
  for (const GatheringSlot& slot : gGathering) {
    if (slot.thread.load() != self) continue;
    if (const PendingLines* pending = slot.lines.load()) {
      LogEntry entry;
      for (std::size_t at = 0, next = 0; pendingEntry(*pending, at, entry, next); at = next)
        w.writeAfterCrash(entry);
    }
    break;
  }
  w.endCrashWrite();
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
  handOverPending(tLines);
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
