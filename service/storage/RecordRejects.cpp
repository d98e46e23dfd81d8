#include "service/storage/RecordRejects.h"

#include <cstdio>

#include "platform/Files.h"
#include "service/storage/RecordSpool.h"
#include "utility/log/RunLog.h"
#include "utility/text/PathHelpers.h"

namespace tavok {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

std::string hexOf(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool bytesOf(const std::string& hex, std::string& bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digitValue(hex[i]);
    const int low = digitValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes += static_cast<char>(high << 4 | low);
  }
  return true;
}

}  // namespace

bool appendToRejectFile(const std::string& path, const std::vector<RefusedRecord>& records) {
  platform::createFolder(dirName(path));
  std::FILE* file = platform::openFile(path, "ab");
  if (!file) {
    writeLogLine("错误：打开拒收记录文件失败=%s\n", path.c_str());
    return false;
  }
  bool ok = true;
  for (const RefusedRecord& refused : records) {
    std::string line = hexOf(encodeSpoolRecord(refused.record));
    line += '\t';
    for (char c : refused.error) line += (c == '\r' || c == '\n') ? ' ' : c;
    line += '\n';
    ok = ok && std::fwrite(line.data(), 1, line.size(), file) == line.size();
  }
  ok = std::fflush(file) == 0 && ok;
  ok = std::fclose(file) == 0 && ok;
  if (!ok) writeLogLine("错误：写入拒收记录文件失败=%s\n", path.c_str());
  return ok;
}

bool readRejectFile(const std::string& path, std::vector<MsgRecord>& records,
                    std::size_t& unreadable) {
  std::FILE* file = platform::openFile(path, "rb");
  if (!file) return false;
  std::string text;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  unreadable = 0;
  std::string bytes;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    MsgRecord record;
    if (bytesOf(line.substr(0, line.find('\t')), bytes) && decodeSpoolRecord(bytes, record))
      records.push_back(std::move(record));
    else
      ++unreadable;
  }
  return true;
}

}  // namespace tavok
