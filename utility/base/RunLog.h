#pragma once
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace tavok {

// The run log: one file, written line by line under one process-wide lock,
// each line echoed to the console (as UTF-8, without the thread id).
// It stands on the platform layer (and the leaf headers BuildInfo and
// TimeHelpers) alone, so every other utility file can log; what it is to
// do comes in as arguments, never from the configuration.

// The run log of the door service, relative to the current folder.
extern const char* const kRunLogPath;  // ".\log\运行日志.txt"
// At service start a run log larger than this is deleted first.
constexpr int64_t kRunLogStartSizeLimit = 104857600;

// Appends one line: "%Y-%m-%d %H:%M:%S [%06d] " + message (cut to 1,023
// bytes). Rotates first when the file is longer than the size limit.
void writeLogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Open/close take no lock themselves; the caller holds logMutex() (they also
// run inside writeLogLine during a rotation). openLogFile returns 0 when the
// file is open (banner written), -1 when it could not be opened.
int openLogFile(const std::string& path);
// Writes the closing line and closes; nothing when no file is open.
void closeLogFile();
std::mutex& logMutex();

// The rotation limit in bytes ([options] log-file-max-size MiB x 1,048,576).
int64_t logSizeLimit();
void setLogSizeLimit(int64_t bytes);

// Service start: sets the rotation limit to sizeLimit bytes. In debug mode
// sets the debug flag and opens no file. Otherwise clears the flag, creates
// ".\log", deletes the run log when it is larger than kRunLogStartSizeLimit
// and opens it. Takes logMutex. Returns openLogFile's result (0 in debug
// mode). The caller passes the load-time settings ([options]
// log-file-max-size, tavok-debug-enabled).
int openServiceRunLog(int64_t sizeLimit, bool debugEnabled);
// Service end: closing line and close, under logMutex.
void closeServiceRunLog();

// Debug mode: no log file; "DEBUG：" lines go to the console only.
bool debugOutput();
void setDebugOutput(bool on);

// Logs a start line when made and a stop line when it ends.
class FunctionTrace {
 public:
  FunctionTrace(const char* name, const char* file, int line);
  ~FunctionTrace();
  FunctionTrace(const FunctionTrace&) = delete;
  FunctionTrace& operator=(const FunctionTrace&) = delete;

 private:
  const char* name_;
  const char* file_;
  int line_;
};

}  // namespace tavok
