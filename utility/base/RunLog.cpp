#include "utility/base/RunLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"
#include "platform/Threads.h"
#include "utility/base/BuildInfo.h"
#include "utility/base/TimeHelpers.h"

namespace tavok {

const char* const kRunLogPath = ".\\log\\运行日志.txt";

namespace {

// All guarded by logMutex().
std::FILE* gLogFile = nullptr;
std::string gLogFileName;      // as the caller passed it (shown in the banner)
std::string gLogFileResolved;  // the system path it was opened at
int64_t gLogPosition = 0;      // the file's length: its size at open plus what was written
std::atomic<int64_t> gLogSizeLimit{int64_t(15360) * 1048576};
std::atomic<bool> gDebugOutput{false};

constexpr const char* kStampFormat = "%Y-%m-%d %H:%M:%S";
constexpr const char* kStampFormatBlank = "%Y-%m-%d %H:%M:%S ";

std::FILE* openAppendCloexec(const std::string& systemPath) {
  return std::fopen(systemPath.c_str(), "ae");
}

// The console echo: the time stamp (ASCII) and the message, already in
// UTF-8.
void writeConsole(const std::string& stamp, const std::string& utf8Message) {
  std::string line;
  line.reserve(stamp.size() + utf8Message.size());
  line.append(stamp).append(utf8Message);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// The local time stamp with its trailing blank; the text is made again only
// when the second changes. The caller holds the lock.
const std::string& lineStamp() {
  static time_t second = -1;
  static std::string stamp;
  time_t now = std::time(nullptr);
  if (now != second) {
    stamp = timeValueText(now, 0, kStampFormatBlank, false);
    second = now;
  }
  return stamp;
}

// One line to the file in one write; the caller holds the lock.
void writeFileLine(const std::string& stamp, const char* message) {
  char prefix[32];
  int prefixLength = std::snprintf(prefix, sizeof prefix, "[%06d] ", platform::threadId());
  std::string line;
  line.reserve(stamp.size() + std::size_t(prefixLength) + std::strlen(message));
  line.append(stamp).append(prefix, std::size_t(prefixLength)).append(message);
  std::fwrite(line.data(), 1, line.size(), gLogFile);
  std::fflush(gLogFile);
  gLogPosition += int64_t(line.size());
}

int openResolved(const std::string& path, const std::string& resolved);

// Closing, deleting and reopening the same file; the caller holds the lock.
void rotate() {
  std::string name = gLogFileName;
  std::string resolved = gLogFileResolved;
  closeLogFile();
  ::unlink(resolved.c_str());
  openResolved(name, resolved);
}

}  // namespace

std::mutex& logMutex() {
  static std::mutex m;
  return m;
}

bool debugOutput() { return gDebugOutput.load(); }
void setDebugOutput(bool on) { gDebugOutput.store(on); }

int64_t logSizeLimit() { return gLogSizeLimit.load(); }
void setLogSizeLimit(int64_t bytes) { gLogSizeLimit.store(bytes); }

int openLogFile(const std::string& path) {
  // Resolved once, so a rotation after the current folder moved still
  // deletes and reopens this same file.
  return openResolved(path, platform::systemPath(path));
}

namespace {

int openResolved(const std::string& path, const std::string& resolved) {
  gLogFileName = path;
  closeLogFile();
  gLogFileResolved = resolved;
  gLogFile = openAppendCloexec(gLogFileResolved);
  if (!gLogFile) return -1;
  struct stat info {};
  gLogPosition = ::fstat(fileno(gLogFile), &info) == 0 ? int64_t(info.st_size) : 0;
  std::string stamp = nowText(kStampFormat, false);
  int tid = platform::threadId();
  int banner = std::fprintf(gLogFile,
               "%s ===========================================================\n"
               "%s [%06d] Open log file name = %s，进程ID=%d\n"
               "%s [%06d] tavok sdk build=%d time=%s %s\n",
               stamp.c_str(), stamp.c_str(), tid, path.c_str(), platform::processId(),
               stamp.c_str(), tid, kBuildNumber, __DATE__, __TIME__);
  if (banner > 0) gLogPosition += banner;
  return 0;
}

}  // namespace

void closeLogFile() {
  if (!gLogFile) return;
  std::string stamp = nowText(kStampFormat, false);
  std::fprintf(gLogFile, "%s $$$$$$日志文件关闭$$$$$$$\n", stamp.c_str());
  std::fclose(gLogFile);
  gLogFile = nullptr;
}

void writeLogLine(const char* format, ...) {
  // Formatted once: the file keeps at most 1,023 bytes, the console gets the
  // whole message.
  char message[1024] = {};
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(message, sizeof message, format, copy);
  va_end(copy);
  std::string whole;
  if (needed >= int(sizeof message)) {
    whole.resize(std::size_t(needed) + 1);
    std::vsnprintf(whole.data(), whole.size(), format, args);
    whole.resize(std::size_t(needed));
  } else if (needed > 0) {
    whole.assign(message, std::size_t(needed));
  }
  va_end(args);
  const std::string echo = platform::gbkToUtf8(whole);

  std::lock_guard<std::mutex> lock(logMutex());
  if (gLogFile && gLogPosition > gLogSizeLimit.load()) rotate();
  const std::string& stamp = lineStamp();
  if (gLogFile) writeFileLine(stamp, message);
  writeConsole(stamp, echo);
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
  return openLogFile(kRunLogPath);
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
