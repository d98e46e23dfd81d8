/*
 * Puts the run log's lines together in a LineBatch and sends them to the file with write(2). Text
 * passes through add, which moves position_ along with the bytes it batches, so line can decide on
 * a rotation while earlier bytes still wait in memory. Entries go through line one by one and are
 * flushed at the end of the call; close flushes before it gives up the descriptor, so batched
 * bytes reach the file they were made for.
 */
#include "utility/log/RunLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utility/base/BuildInfo.h"

namespace tavok {

namespace {

constexpr std::size_t kFileMessageLimit = 1023;
constexpr char kBannerRule[] = "===========================================================\n";
constexpr char kClosingWords[] = "$$$$$$日志文件关闭$$$$$$$\n";

// A short write goes on with the rest and an interrupted one is tried again; any other failure
// drops what is left.
void writeAll(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    length -= std::size_t(n);
  }
}

// printf's "%0<minWidth>d" into out (at least 24 bytes); the sign counts
// towards the width. Returns the length.
std::size_t formatDecimal(char* out, int64_t value, int minWidth) {
  char digits[24];
  int count = 0;
  const bool negative = value < 0;
  // Negated as unsigned, since the smallest int64_t has no positive counterpart in its own type.
  uint64_t magnitude = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  do {
    digits[count++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  std::size_t n = 0;
  if (negative) out[n++] = '-';
  // With minWidth 6, -42 has two digits and a sign, so three zeros follow the sign: "-00042". A
  // value that is wider already gets none and is not cut.
  for (int pad = minWidth - count - (negative ? 1 : 0); pad > 0; --pad) out[n++] = '0';
  while (count > 0) out[n++] = digits[--count];
  return n;
}

}  // namespace

std::size_t fileMessageLength(const char* message, std::size_t length) {
  // The scan stops at length, so the message needs no terminating zero.
  return strnlen(message, length < kFileMessageLimit ? length : kFileMessageLimit);
}

void LineBatch::append(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    // A batch filled exactly to the end stays in memory until more text or a flush comes. The
    // flush empties it even when the write fails, so the loop always moves on.
    if (used_ == kSize) flush(fd);
    std::size_t n = kSize - used_ < length ? kSize - used_ : length;
    std::memcpy(bytes_ + used_, text, n);
    used_ += n;
    text += n;
    length -= n;
  }
}

void LineBatch::flush(int fd) {
  if (used_ > 0 && fd >= 0) writeAll(fd, bytes_, used_);
  // Also reset without a descriptor: bytes left over from a failed open must not turn up in the
  // next file.
  used_ = 0;
}

void RunLogFile::add(LineBatch& batch, const char* text, std::size_t length) {
  batch.append(fd_, text, length);
  position_ += int64_t(length);
}

void RunLogFile::addCString(LineBatch& batch, const char* text) {
  add(batch, text, std::strlen(text));
}

void RunLogFile::addDecimal(LineBatch& batch, int64_t value, int minWidth) {
  char text[48];
  add(batch, text, formatDecimal(text, value, minWidth));
}

void RunLogFile::addThreadId(LineBatch& batch, int32_t threadId) {
  add(batch, "[", 1);
  addDecimal(batch, threadId, 6);
  add(batch, "] ", 2);
}

int RunLogFile::open(const std::string& name, const std::string& resolved, const LogEntry& at,
                     LineBatch& batch) {
  // Has to come before fd_ and the names are replaced: the closing line belongs to the old file.
  close(at, batch);
  name_ = name;
  resolved_ = resolved;
  const int result = reopen(at, batch);
  batch.flush(fd_);
  return result;
}

int RunLogFile::reopen(const LogEntry& at, LineBatch& batch) {
  fd_ = ::open(resolved_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd_ < 0) return -1;
  struct stat info {};
  // An existing file counts with its present size, so lines from earlier runs bring the rotation
  // nearer.
  position_ = ::fstat(fd_, &info) == 0 ? int64_t(info.st_size) : 0;
  add(batch, at.stamp, at.stampLength);
  addCString(batch, kBannerRule);
  add(batch, at.stamp, at.stampLength);
  addThreadId(batch, at.threadId);
  addCString(batch, "Open log file name = ");
  add(batch, name_.data(), name_.size());
  addCString(batch, "，进程ID=");
  addDecimal(batch, ::getpid(), 1);
  addCString(batch, "\n");
  add(batch, at.stamp, at.stampLength);
  addThreadId(batch, at.threadId);
  addCString(batch, "tavok sdk build=");
  addDecimal(batch, kBuildNumber, 1);
  addCString(batch, " time=" __DATE__ " " __TIME__ "\n");
  return 0;
}

void RunLogFile::close(const LogEntry& at, LineBatch& batch) {
  if (fd_ < 0) return;
  add(batch, at.stamp, at.stampLength);
  addCString(batch, kClosingWords);
  batch.flush(fd_);
  ::close(fd_);
  fd_ = -1;
}

void RunLogFile::rotate(const LogEntry& at, LineBatch& batch) {
  // The closing line is written to the old file before its name is deleted; reopen then creates a
  // new file under the same path.
  close(at, batch);
  ::unlink(resolved_.c_str());
  reopen(at, batch);
}

void RunLogFile::line(const LogEntry& entry, int64_t sizeLimit, LineBatch& batch) {
  if (fd_ < 0) return;
  // Tested before the line is added, so a file may pass the limit by its last line: with a limit
  // of 1,000, a line at position 1,000 is still appended and the one at 1,001 rotates.
  if (position_ > sizeLimit) rotate(entry, batch);
  // A failed reopen leaves no file; this line and the later ones are dropped until open succeeds.
  if (fd_ < 0) return;
  add(batch, entry.stamp, entry.stampLength);
  addThreadId(batch, entry.threadId);
  add(batch, entry.message, fileMessageLength(entry.message, entry.length));
}

void RunLogFile::writeEntries(const RunLogQueue& queue, uint64_t from, uint64_t to,
                              int64_t sizeLimit, LineBatch& batch) {
  LogEntry entry;
  for (uint64_t at = from; at < to;) {
    at = queue.read(at, entry);
    line(entry, sizeLimit, batch);
  }
  batch.flush(fd_);
}

void RunLogFile::writeEntry(const LogEntry& entry, int64_t sizeLimit, LineBatch& batch) {
  line(entry, sizeLimit, batch);
  batch.flush(fd_);
}

RunLogFile& runLogFile() {
  // Never destroyed: lines may come until the process ends.
  static RunLogFile* const file = new RunLogFile;
  return *file;
}

}  // namespace tavok
