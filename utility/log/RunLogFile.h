#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "utility/log/RunLogQueue.h"

namespace tavok {

// Bytes gathered for one write(2) to one descriptor; full, it writes itself
// out. Write errors are ignored.
class LineBatch {
 public:
  static constexpr std::size_t kSize = 64 * 1024;
  void append(int fd, const char* text, std::size_t length);
  void flush(int fd);

 private:
  char bytes_[kSize];
  std::size_t used_ = 0;
};

// The open run-log file and the lines that go into it. Lines are put
// together by hand and written with write(2) alone, so the crash handler can
// write what is still queued; open (new names) and the names' storage are
// the only parts that allocate. Not thread-safe: one writer at a time (the
// run log's file turn).
class RunLogFile {
 public:
  // Closes an open file (closing line), then opens resolved for appending
  // and writes the banner naming name. 0, or -1 with no file open.
  int open(const std::string& name, const std::string& resolved, const LogEntry& at,
           LineBatch& batch);
  // The closing line and close; nothing when no file is open.
  void close(const LogEntry& at, LineBatch& batch);
  bool isOpen() const { return fd_ >= 0; }

  // The lines of the queue's entries from from to to, each
  // "<stamp>[<thread id, six digits or more>] <message cut at 1,023 bytes>",
  // rotating first whenever the file is longer than sizeLimit: closing
  // line, delete, reopen, banner, with the stamp and thread id of the line
  // that rotates. Nothing when no file is open.
  void writeEntries(const RunLogQueue& queue, uint64_t from, uint64_t to, int64_t sizeLimit,
                    LineBatch& batch);
  // The same for one entry outside the queue.
  void writeEntry(const LogEntry& entry, int64_t sizeLimit, LineBatch& batch);

 private:
  void line(const LogEntry& entry, int64_t sizeLimit, LineBatch& batch);
  void rotate(const LogEntry& at, LineBatch& batch);
  int reopen(const LogEntry& at, LineBatch& batch);
  void add(LineBatch& batch, const char* text, std::size_t length);
  void addCString(LineBatch& batch, const char* text);
  void addDecimal(LineBatch& batch, int64_t value, int minWidth);
  void addThreadId(LineBatch& batch, int32_t threadId);

  int fd_ = -1;
  int64_t position_ = 0;  // the file's length: its size at open plus what was written
  std::string name_;      // as the caller passed it (shown in the banner)
  std::string resolved_;  // the system path it was opened at
};

// The file of the process's run log.
RunLogFile& runLogFile();

// The message's part that goes into the file: up to its first zero byte,
// at most 1,023 bytes.
std::size_t fileMessageLength(const char* message, std::size_t length);

}  // namespace tavok
