#include "service/storage/JournalEntry.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "service/storage/RecordSpool.h"
#include "utility/codec/ByteOrder.h"

namespace tavok {

namespace {

constexpr char kRecordMark[4] = {'T', 'V', 'K', 'J'};
constexpr char kForgetMark[4] = {'T', 'V', 'K', 'F'};
constexpr std::size_t kHeadBytes = 12;
constexpr uint32_t kLongestEntry = 16 * 1024 * 1024;

// CRC-32 (the zlib polynomial), four bytes a step.
using CrcTables = std::array<std::array<uint32_t, 256>, 4>;

CrcTables crcTables() {
  CrcTables t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; ++n)
    for (int k = 1; k < 4; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  return t;
}

uint32_t crc32(const char* data, std::size_t size) {
  static const CrcTables t = crcTables();
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  uint32_t c = 0xFFFFFFFFu;
  for (; size >= 4; size -= 4, p += 4) {
    c ^= le32(p);
    c = t[3][c & 0xFF] ^ t[2][(c >> 8) & 0xFF] ^ t[1][(c >> 16) & 0xFF] ^ t[0][c >> 24];
  }
  for (; size > 0; --size, ++p) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void putU32(std::string& out, uint32_t value) {
  char bytes[4];
  putLe32(bytes, value);
  out.append(bytes, sizeof bytes);
}

void putU64(std::string& out, uint64_t value) {
  putU32(out, static_cast<uint32_t>(value));
  putU32(out, static_cast<uint32_t>(value >> 32));
}

uint64_t readU64(const std::string& bytes, std::size_t at) {
  const char* p = bytes.data() + at;
  return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
}

// The entry's head is written first with a zero check, filled in last.
std::string entryOf(const char (&mark)[4], const std::string& body, const std::string& more = {}) {
  std::string entry;
  entry.reserve(kHeadBytes + body.size() + more.size());
  entry.append(mark, sizeof mark);
  putU32(entry, static_cast<uint32_t>(body.size() + more.size()));
  putU32(entry, 0);
  entry += body;
  entry += more;
  const uint32_t check = crc32(entry.data() + kHeadBytes, entry.size() - kHeadBytes);
  putLe32(entry.data() + 8, check);
  return entry;
}

// A killed process leaves its last segment at its full size, zero bytes
// after the last entry.
bool isZero(const unsigned char* bytes, std::size_t n) {
  return std::all_of(bytes, bytes + n, [](unsigned char b) { return b == 0; });
}

}  // namespace

std::string journalRecordEntry(uint64_t number, const MsgRecord& record) {
  std::string body;
  putU64(body, number);
  return entryOf(kRecordMark, body, encodeSpoolRecord(record));
}

std::string journalForgetEntry(uint64_t first, uint64_t last) {
  std::string body;
  putU64(body, first);
  putU64(body, last);
  return entryOf(kForgetMark, body);
}

bool readJournalEntry(std::FILE* file, JournalEntry& entry, bool& torn) {
  unsigned char head[kHeadBytes];
  const std::size_t n = std::fread(head, 1, sizeof head, file);
  torn = n != 0 && !isZero(head, n);
  if (n != sizeof head || !torn) return false;
  const bool isRecord = std::memcmp(head, kRecordMark, 4) == 0;
  if (!isRecord && std::memcmp(head, kForgetMark, 4) != 0) return false;
  const uint32_t length = le32(head + 4);
  if (length > kLongestEntry) return false;
  std::string body(length, '\0');
  if (std::fread(body.data(), 1, length, file) != length ||
      crc32(body.data(), body.size()) != le32(head + 8))
    return false;
  entry.isRecord = isRecord;
  if (isRecord) {
    if (length < 8 || !decodeSpoolRecord(body.substr(8), entry.record)) return false;
    entry.number = readU64(body, 0);
  } else {
    if (length != 16) return false;
    entry.first = readU64(body, 0);
    entry.last = readU64(body, 8);
  }
  torn = false;
  return true;
}

}  // namespace tavok
