#pragma once
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "utility/log/RunLogWriter.h"

namespace tavok {

// The run log: one file, each line echoed to the console (as UTF-8, without
// the thread id). A caller formats its line with its time and thread id at
// the moment of the call and queues it; the lines are written out in the
// order they were queued, whole, several a system call:
//   - Direct (no writer thread): by the caller itself before writeLogLine
//     returns, so the file and the console hold the line at once;
//   - Queued (the door service's run log): by one writer thread, while the
//     caller goes on. A full queue makes the caller wait. Closing and
//     reopening the log, the library's unload and the crash handler
//     (writeOutQueuedRunLog) write out what is queued first; a process
//     killed outright (SIGKILL) loses the lines still queued.
// Both forms put the same bytes into the file for the same calls.
// It stands on the platform layer (and the leaf units BuildInfo,
// TimeHelpers, CrashAltStack, RunLogQueue, RunLogFile and RunLogWriter) alone, so every other
// utility file can log; what it is to do comes in as arguments, never from the configuration.
// The queue and the writer thread are those of a RunLogWriter over runLogQueue() and
// runLogFile().

// The run log of the door service, relative to the current folder.
extern const char* const kRunLogPath;  // ".\log\运行日志.txt"
// At service start a run log larger than this is deleted first.
constexpr int64_t kRunLogStartSizeLimit = 104857600;

// Appends one line: "%Y-%m-%d %H:%M:%S [%06d] " + message (cut to 1,023
// bytes). Rotates first when the file is longer than the size limit.
void writeLogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes a message formatted already (length bytes, may hold zero bytes)
// as writeLogLine writes its formatted message.
void writeLogText(const char* message, std::size_t length);

// The caller holds logMutex(), which serialises opening and closing against
// each other; writeLogLine does not take it. Both write out what is queued
// first. openLogFile closes an open log (closing line), opens path and
// writes the banner: 0 when the file is open, -1 when it could not be
// opened. Queued starts the writer thread; Direct (or a failed open) stops
// it.
int openLogFile(const std::string& path, LogWriting writing = LogWriting::Direct);
// Writes the closing line and closes (nothing when no file is open), then
// stops the writer thread.
void closeLogFile();
std::mutex& logMutex();

// Until the process ends: writes the lines still queued into the file with
// write(2) alone, without a lock or an allocation (waiting a moment for a
// writer in the middle of a write). For the crash handler.
void writeOutQueuedRunLog();

// While it lives, keeps a copy of every message the calling thread logs,
// as formatted (before the file's cut), so that they can be written again
// with writeLogMessages. The innermost one of a thread takes the copies.
class RunLogTranscript {
 public:
  RunLogTranscript();
  ~RunLogTranscript();
  RunLogTranscript(const RunLogTranscript&) = delete;
  RunLogTranscript& operator=(const RunLogTranscript&) = delete;
  // Stops keeping copies and hands over the ones kept.
  std::vector<std::string> finish();

 private:
  std::vector<std::string> messages_;
  std::vector<std::string>* previous_ = nullptr;
  bool active_ = true;
};
// Writes each message as a line of its own (writeLogText).
void writeLogMessages(const std::vector<std::string>& messages);

// While one lives, the lines the calling thread writes to the queued run
// log are gathered in a buffer of the thread, each with the time stamp of
// its call, and handed to the queue together when the outermost one of the
// thread ends: one lock per message instead of one per line. The file gets
// the same lines; another thread's lines come before or after the whole
// batch instead of between its lines. A direct log, a message too long for
// the queue, an open or a close first hand over what is gathered.
class RunLogHandOver {
 public:
  RunLogHandOver();
  ~RunLogHandOver();
  RunLogHandOver(const RunLogHandOver&) = delete;
  RunLogHandOver& operator=(const RunLogHandOver&) = delete;
};

// The rotation limit in bytes ([options] log-file-max-size MiB x 1,048,576).
int64_t logSizeLimit();
void setLogSizeLimit(int64_t bytes);

// Service start: sets the rotation limit to sizeLimit bytes. In debug mode
// sets the debug flag and opens no file. Otherwise clears the flag, creates
// ".\log", deletes the run log when it is larger than kRunLogStartSizeLimit
// and opens it, Queued. Takes logMutex. Returns openLogFile's result (0 in
// debug mode). The caller passes the load-time settings ([options]
// log-file-max-size, tavok-debug-enabled).
int openServiceRunLog(int64_t sizeLimit, bool debugEnabled);
// Service end: what is queued, the closing line and close, under logMutex.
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
