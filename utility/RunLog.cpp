/*
 * Keeps one append-mode log file behind a process-wide mutex and echoes messages to the console in
 * UTF-8. openServiceRunLog applies the settings and opens the file; writeLogLine then checks the
 * size, rotates if needed, writes to the file and finally to the console, which still gets the
 * line when no file is open. Rotation runs with the lock already held, so the open, close and
 * rotate helpers must neither lock nor call writeLogLine.
 */
#include "utility/RunLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"
#include "platform/Threads.h"
#include "utility/BuildInfo.h"
#include "utility/Config.h"
#include "utility/TimeHelpers.h"

const char* const kRunLogPath = ".\\log\\运行日志.txt";

namespace {

// All guarded by logMutex().
std::FILE* gLogFile = nullptr;
std::string gLogFileName;      // as the caller passed it (shown in the banner)
std::string gLogFileResolved;  // the system path it was opened at
// The product, 16,106,127,360 bytes, needs 64-bit arithmetic. Being atomic, the limit can be read
// and set without the lock.
std::atomic<int64_t> gLogSizeLimit{int64_t(15360) * 1048576};
std::atomic<bool> gDebugOutput{false};

constexpr const char* kStampFormat = "%Y-%m-%d %H:%M:%S";
constexpr const char* kStampFormatBlank = "%Y-%m-%d %H:%M:%S ";

std::FILE* openAppendCloexec(const std::string& systemPath) {
  // The e flag sets close-on-exec, so programs started by this process do not inherit the
  // descriptor.
  return std::fopen(systemPath.c_str(), "ae");
}

// Formats twice, first on a copy to learn the length, then on args itself, which the caller cannot
// use afterwards.
void writeConsole(const std::string& stamp, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed < 0) return;
  std::vector<char> text(static_cast<std::size_t>(needed) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  std::string line = platform::gbkToUtf8(stamp + std::string(text.data(), needed));
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

int openResolved(const std::string& path, const std::string& resolved);

// Closing, deleting and reopening the same file; the caller holds the lock.
void rotate() {
  std::string name = gLogFileName;
  std::string resolved = gLogFileResolved;
  // Append mode would go on filling the old file, so it is deleted between close and reopen. If
  // the reopen fails, gLogFile stays null and later lines go to the console only.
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
  std::string stamp = nowText(kStampFormat, false);
  int tid = platform::threadId();
  std::fprintf(gLogFile,
               "%s ===========================================================\n"
               "%s [%06d] Open log file name = %s，进程ID=%d\n"
               "%s [%06d] tavok sdk build=%d time=%s %s\n",
               stamp.c_str(), stamp.c_str(), tid, path.c_str(), platform::processId(),
               stamp.c_str(), tid, kBuildNumber, __DATE__, __TIME__);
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
  va_list args;
  va_start(args, format);
  std::lock_guard<std::mutex> lock(logMutex());
  if (gLogFile) {
    off_t position = ftello(gLogFile);
    // Tested before writing, so the file can pass the limit by one line.
    if (static_cast<int64_t>(position) > gLogSizeLimit.load()) rotate();
  }
  std::string stamp = nowText(kStampFormatBlank, false);
  if (gLogFile) {
    char message[1024] = {};
    va_list copy;
    // writeConsole still needs args, so the file text is formatted from a copy; a 1,500-byte
    // message is cut to 1,023 here and printed whole there.
    va_copy(copy, args);
    std::vsnprintf(message, sizeof message, format, copy);
    va_end(copy);
    std::fprintf(gLogFile, "%s[%06d] ", stamp.c_str(), platform::threadId());
    std::fputs(message, gLogFile);
    std::fflush(gLogFile);
  }
  writeConsole(stamp, format, args);
  va_end(args);
}

int openServiceRunLog() {
  const LoadTimeSettings& settings = loadTimeSettings();
  setLogSizeLimit(settings.logSizeLimit);
  // Any non-zero setting selects console-only mode and reports success without opening a file.
  if (settings.debugEnabledSetting != 0) {
    setDebugOutput(true);
    return 0;
  }
  setDebugOutput(false);
  platform::createFolder(".\\log");
  // The file is opened for appending, so an oversized one from an earlier run has to go first.
  if (platform::fileSize(kRunLogPath) > kRunLogStartSizeLimit) platform::removeFile(kRunLogPath);
  std::lock_guard<std::mutex> lock(logMutex());
  return openLogFile(kRunLogPath);
}

void closeServiceRunLog() {
  std::lock_guard<std::mutex> lock(logMutex());
  closeLogFile();
}

// Keeps the pointers, not copies, so both strings must outlive the object, as literals do. Making
// or ending one while holding logMutex() would deadlock.
FunctionTrace::FunctionTrace(const char* name, const char* file, int line)
    : name_(name), file_(file), line_(line) {
  writeLogLine("function start called, threadId=%d,name=%s,file=%s,line=%d\n", platform::threadId(),
               name_, file_, line_);
}

FunctionTrace::~FunctionTrace() {
  writeLogLine("function stop  called, threadId=%d,name=%s,file=%s,line=%d\n", platform::threadId(),
               name_, file_, line_);
}
