#include "service/verify/BusinessSerial.h"

#include <stdio.h>
#include <stdlib.h>

#include <cstdio>
#include <string_view>

#include "platform/Files.h"
#include "utility/log/RunLog.h"
#include "utility/parsing/MsgRecord.h"

namespace tavok {

namespace {

void debugLine(const char* line) {
  if (debugOutput()) writeLogLine("%s", line);
}

}  // namespace

BusinessSerialRule::BusinessSerialRule(SerialLookup lookup, std::string path)
    : lookup_(std::move(lookup)), path_(std::move(path)) {}

// Each line is one serial exactly as it was written: only the line end (LF
// or CRLF) comes off, so a serial with blanks or ";" reads back the same.
void BusinessSerialRule::loadOnce() {
  if (loaded_) return;
  // Set before the open, so a file that cannot be opened counts as an empty list and is not tried
  // again.
  loaded_ = true;
  std::FILE* file = platform::openFile(path_, "rb");
  if (!file) return;
  char* buffer = nullptr;
  std::size_t capacity = 0;
  for (ssize_t n; (n = ::getline(&buffer, &capacity, file)) >= 0;) {
    std::string_view line(buffer, static_cast<std::size_t>(n));
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    used_.emplace(line);
  }
  ::free(buffer);
  std::fclose(file);
}

int BusinessSerialRule::check(const MsgRecord& record) {
  // Runs before the lock is taken, so a slow lookup does not hold up other checks.
  const std::string serial = lookup_(record.cardNo);
  if (serial.empty()) {
    debugLine("DEBUG：根据卡号取业务流水失败\n");
    return 1;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  loadOnce();
  // The insert is test and claim in one step: second is false when the serial was already there.
  if (!used_.insert(serial).second) {
    debugLine("DEBUG：当前流水已经使用，应用验证失败\n");
    return 1;
  }
  std::FILE* file = platform::openFile(path_, "ab");
  const std::string line = serial + "\n";
  bool written = file && std::fwrite(line.data(), 1, line.size(), file) == line.size();
  // Buffered bytes may fail only at the close, so its result counts too; fclose stands first to
  // run even after a short write.
  if (file) written = std::fclose(file) == 0 && written;
  if (!written) {
    debugLine("DEBUG：写已使用流水文件失败\n");
    return 1;
  }
  return 0;
}

}  // namespace tavok
