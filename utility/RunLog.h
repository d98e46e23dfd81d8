#pragma once
#include <cstdio>
#include <mutex>
#include <string>

// The run log: one file, written line by line under one process-wide lock,
// each line echoed to the console.

// Appends one line: "%Y-%m-%d %H:%M:%S [%06d] " + message (cut to 1,023).
void writeLogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Open/close take no lock themselves; the caller holds logMutex() (they also
// run inside writeLogLine during a rotation).
int openLogFile(const std::string& path);
void closeLogFile();
std::mutex& logMutex();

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
