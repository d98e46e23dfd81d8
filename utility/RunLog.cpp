// Minimal run log: console echo and file lines under one lock. The full
// behaviour (rotation, banner, debug mode) belongs to this file's owner.
#include "utility/RunLog.h"

#include <cstdarg>
#include <cstring>

#include "platform/Files.h"
#include "platform/TextCodec.h"
#include "platform/Threads.h"
#include "utility/TimeHelpers.h"

namespace {
std::FILE* gLogFile = nullptr;
bool gDebugOutput = false;
}  // namespace

std::mutex& logMutex() {
  static std::mutex m;
  return m;
}

bool debugOutput() { return gDebugOutput; }
void setDebugOutput(bool on) { gDebugOutput = on; }

int openLogFile(const std::string& path) {
  closeLogFile();
  gLogFile = platform::openFile(path, "ab");
  return gLogFile ? 0 : -1;
}

void closeLogFile() {
  if (gLogFile) std::fclose(gLogFile);
  gLogFile = nullptr;
}

void writeLogLine(const char* format, ...) {
  char message[1024] = {};
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(logMutex());
  std::string stamp = nowText("%Y-%m-%d %H:%M:%S ", false);
  if (gLogFile) {
    std::fprintf(gLogFile, "%s[%06d] %s", stamp.c_str(), platform::threadId(), message);
    std::fflush(gLogFile);
  }
  std::fputs(platform::gbkToUtf8(stamp + message).c_str(), stdout);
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
