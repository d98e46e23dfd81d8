#include "service/storage/RecordSpool.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "platform/Files.h"
#include "utility/codec/ByteOrder.h"
#include "utility/log/RunLog.h"

namespace tavok {

namespace {

constexpr char kEntryMark[4] = {'T', 'V', 'K', 'R'};
// Checked before the body's buffer is made, so a damaged length such as 0xFFFFFFFF does not ask
// for 4 GB of memory.
constexpr uint32_t kLongestEntry = 16 * 1024 * 1024;

using RecordText = std::string MsgRecord::*;
using ControllerText = std::string ControllerFields::*;
using TimePart = int32_t RecordTime::*;

// The fields an entry holds, in their order. A new field goes at the end of
// its table only together with a new entry mark.
constexpr RecordText kRecordTexts[] = {
    &MsgRecord::timeText,  &MsgRecord::timeStamp, &MsgRecord::info,       &MsgRecord::cardNo,
    &MsgRecord::validFrom, &MsgRecord::name,      &MsgRecord::gender,     &MsgRecord::nation,
    &MsgRecord::birthday,  &MsgRecord::address,   &MsgRecord::validUntil, &MsgRecord::authority,
    &MsgRecord::idExtra,   &MsgRecord::result,    &MsgRecord::doorAction, &MsgRecord::remark,
};
constexpr ControllerText kControllerTexts[] = {
    &ControllerFields::field1,     &ControllerFields::deviceId,   &ControllerFields::resultCode,
    &ControllerFields::logTime,    &ControllerFields::reader,     &ControllerFields::door,
    &ControllerFields::direction,  &ControllerFields::deviceName, &ControllerFields::msgType,
    &ControllerFields::msgSubtype, &ControllerFields::field12,    &ControllerFields::userField15,
    &ControllerFields::userField9, &ControllerFields::hexCard,
};
constexpr TimePart kTimeParts[] = {
    &RecordTime::year,   &RecordTime::month,  &RecordTime::day,      &RecordTime::hour,
    &RecordTime::minute, &RecordTime::second, &RecordTime::fraction, &RecordTime::precision,
};

void putU32(std::string& out, uint32_t value) {
  char bytes[4];
  putLe32(bytes, value);
  out.append(bytes, sizeof bytes);
}

void putText(std::string& out, const std::string& text) {
  putU32(out, static_cast<uint32_t>(text.size()));
  out += text;
}

// Reads from an entry's body, refusing to run past its end.
class BodyReader {
 public:
  explicit BodyReader(const std::string& bytes) : bytes_(bytes) {}
  bool u32(uint32_t& value) {
    if (bytes_.size() - at_ < 4) return false;
    value = le32(bytes_.data() + at_);
    at_ += 4;
    return true;
  }
  bool text(std::string& out) {
    uint32_t length = 0;
    if (!u32(length) || bytes_.size() - at_ < length) return false;
    out.assign(bytes_, at_, length);
    at_ += length;
    return true;
  }
  bool atEnd() const { return at_ == bytes_.size(); }

 private:
  const std::string& bytes_;
  std::size_t at_ = 0;
};

}  // namespace

std::string encodeSpoolRecord(const MsgRecord& record) {
  std::string out;
  out.reserve(512);
  putU32(out, record.valid ? 1 : 0);
  putU32(out, record.recordFlag);
  for (TimePart part : kTimeParts) putU32(out, static_cast<uint32_t>(record.time.*part));
  for (RecordText field : kRecordTexts) putText(out, record.*field);
  for (ControllerText field : kControllerTexts) putText(out, record.ctrl.*field);
  return out;
}

// Decodes into a local record and hands it over only when everything fitted, so on false the
// caller's record is unchanged.
bool decodeSpoolRecord(const std::string& bytes, MsgRecord& record) {
  BodyReader in(bytes);
  MsgRecord r;
  uint32_t value = 0;
  if (!in.u32(value)) return false;
  r.valid = value != 0;
  if (!in.u32(r.recordFlag)) return false;
  for (TimePart part : kTimeParts) {
    if (!in.u32(value)) return false;
    r.time.*part = static_cast<int32_t>(value);
  }
  for (RecordText field : kRecordTexts)
    if (!in.text(r.*field)) return false;
  for (ControllerText field : kControllerTexts)
    if (!in.text(r.ctrl.*field)) return false;
  // Bytes left over mean that the entry was written with another set of fields, or is damaged.
  if (!in.atEnd()) return false;
  record = std::move(r);
  return true;
}

bool appendToSpool(const std::string& path, const std::vector<MsgRecord>& records, bool sync) {
  std::FILE* file = platform::openFile(path, "ab");
  if (!file) {
    writeLogLine("错误：打开记录暂存文件失败=%s\n", path.c_str());
    return false;
  }
  bool ok = true;
  for (const MsgRecord& record : records) {
    std::string entry(kEntryMark, sizeof kEntryMark);
    const std::string body = encodeSpoolRecord(record);
    putU32(entry, static_cast<uint32_t>(body.size()));
    entry += body;
    if (std::fwrite(entry.data(), 1, entry.size(), file) != entry.size()) {
      ok = false;
      break;
    }
  }
  ok = std::fflush(file) == 0 && ok;
  if (sync) ok = ::fsync(::fileno(file)) == 0 && ok;
  ok = std::fclose(file) == 0 && ok;
  if (!ok) writeLogLine("错误：写入记录暂存文件失败=%s\n", path.c_str());
  return ok;
}

// A file that cannot be opened leaves file_ null, and next then returns false at once, as for an
// empty file.
SpoolReader::SpoolReader(const std::string& path)
    : file_(platform::openFile(path, "rb")), path_(path) {}

SpoolReader::~SpoolReader() {
  if (file_) std::fclose(file_);
}

bool SpoolReader::next(MsgRecord& record) {
  if (!file_) return false;
  unsigned char head[8];
  std::size_t n = std::fread(head, 1, sizeof head, file_);
  if (n == 0 && std::feof(file_)) return false;
  bool ok = n == sizeof head && std::memcmp(head, kEntryMark, sizeof kEntryMark) == 0;
  const uint32_t length = ok ? le32(head + 4) : 0;
  ok = ok && length <= kLongestEntry;
  std::string body(ok ? length : 0, '\0');
  ok = ok && std::fread(body.data(), 1, length, file_) == length && decodeSpoolRecord(body, record);
  if (!ok) {
    writeLogLine("错误：记录暂存文件%s有无法读取的部分，其后的记录未入库\n", path_.c_str());
    std::fclose(file_);
    file_ = nullptr;
  }
  return ok;
}

std::size_t countSpoolRecords(const std::string& path) {
  if (!platform::pathExists(path)) return 0;
  SpoolReader reader(path);
  std::size_t count = 0;
  MsgRecord record;
  while (reader.next(record)) ++count;
  return count;
}

}  // namespace tavok
