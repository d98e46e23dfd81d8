#include "utility/wire/RightsEntry.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "utility/codec/ByteOrder.h"
#include "utility/text/TextHelpers.h"
#include "utility/wire/ControllerVocabulary.h"

namespace tavok {

namespace {

int bit(uint32_t flags, uint32_t mask) { return (flags & mask) ? 1 : 0; }

// The literal before each of the sixteen fields of a rights line and the
// byte that ends the field.
struct LineField {
  const char* prefix;
  char stop;
};
// Each prefix after the first begins with the stop byte of the field before it, because the
// splitter leaves that byte unread. Field 1 takes the label before the second '=', such as 卡号,
// whatever it says.
constexpr LineField kLineFields[16] = {
    {"【序号=", ';'},    {";", '='},           {"=", ';'},           {";生效时间=", ';'},
    {";失效时间=", ';'}, {";时段=", ';'},      {";读头=", ';'},      {";次数余额=", ';'},
    {";位置=", ';'},     {";类型=", ';'},      {";反潜回=", ';'},    {";包裹=", ';'},
    {";欠费=", ';'},     {";用户标志1=", ';'}, {";用户标志2=", ';'}, {";用户标志3=", ';'},
};
// Indexes the split result, so the order must follow kLineFields row by row.
enum LineIndex {
  kSeq,
  kKey,
  kCard,
  kFrom,
  kUntil,
  kZoneNo,
  kReader,
  kRemaining,
  kZone,
  kType,
  kAnti,
  kParcelNo,
  kArrearsNo,
  kUser1No,
  kUser2No,
  kUser3No
};
constexpr std::size_t kFieldLimit = 127;

// Matches the line field by field; a field must hold at least one byte.
// Values longer than the limit are cut, and the match goes on after them.
std::array<std::string, 16> splitRightsLine(const std::string& line) {
  std::array<std::string, 16> fields;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    std::string prefix = kLineFields[i].prefix;
    if (line.compare(pos, prefix.size(), prefix) != 0) break;
    pos += prefix.size();
    std::size_t end = line.find(kLineFields[i].stop, pos);
    // Without a stop byte the field runs to the end of the line; pos then equals the line size,
    // the next prefix cannot match and the loop ends.
    if (end == std::string::npos) end = line.size();
    if (end == pos) break;
    fields[i] = line.substr(pos, std::min(end - pos, kFieldLimit));
    // Moves past the whole value, even when only its first 127 bytes were stored.
    pos = end;
  }
  return fields;
}

// "%d-%d-%d %d:%d:%d" with the parts that do not match left 0.
std::array<int, 6> scanDateTime(const std::string& text) {
  // "2024-05-06 07:08" gives 2024, 5, 6, 7, 8, 0: the missing second ':' ends the loop and leaves
  // the seconds at 0.
  std::array<int, 6> parts{};
  static constexpr const char* kSeparators[6] = {"", "-", "-", " ", ":", ":"};
  const char* p = text.c_str();
  for (int i = 0; i < 6; ++i) {
    const char* sep = kSeparators[i];
    if (*sep == ' ') {
      while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    } else if (*sep) {
      if (*p != *sep) break;
      ++p;
    }
    char* end = nullptr;
    long long v = std::strtoll(p, &end, 10);
    if (end == p) break;
    // Clamps before narrowing, so an oversized number becomes the nearest int32 limit instead of
    // wrapping.
    parts[i] = static_cast<int>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
    p = end;
  }
  return parts;
}

void readDateTime(const std::string& text, PackedDate& date, PackedTime& time) {
  std::array<int, 6> v = scanDateTime(text);
  packDate(date, v[0], v[1], v[2]);
  packTime(time, v[3], v[4], v[5]);
}

}  // namespace

void RightsEntry::toBytes(uint8_t* out) const {
  card.toWire(out);
  putLe16(out + 8, fromDate);
  putLe16(out + 10, fromTime);
  putLe16(out + 12, untilDate);
  putLe16(out + 14, untilTime);
  out[16] = timeZone;
  out[17] = reader;
  putLe16(out + 18, remaining);
  putLe32(out + 20, flags);
}

RightsEntry RightsEntry::fromBytes(const uint8_t* in) {
  RightsEntry e;
  e.card = CardNumber::fromWire(in);
  e.fromDate = le16(in + 8);
  e.fromTime = le16(in + 10);
  e.untilDate = le16(in + 12);
  e.untilTime = le16(in + 14);
  e.timeZone = in[16];
  e.reader = in[17];
  e.remaining = le16(in + 18);
  e.flags = le32(in + 20);
  return e;
}

void cardRecordClear(RightsEntry& entry) { entry = RightsEntry{}; }

std::string rightsCardText(const RightsEntry& entry, bool force3Byte) {
  // With the flag set, hi 1 and lo 5 give 00000000010000000005. Ten digits per half keep the
  // boundary between them fixed.
  if (entry.card.hi != 0 && (entry.flags & RightsEntry::kHalves)) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%010u%010u", entry.card.hi, entry.card.lo);
    return buffer;
  }
  return cardNumberText(entry.card, force3Byte);
}

std::string rightsEntryText(uint32_t sequence, const RightsEntry& e, bool force3Byte) {
  uint32_t f = e.flags;
  char head[32];
  std::snprintf(head, sizeof head, "【序号=%010u;", sequence);
  char tail[512];
  // Flags 0x58000002 print as zone 2 (内部), type 5 and parcel 1. The type needs no mask, since the
  // shift leaves only the top 4 bits. The temporary string from zoneText lives until snprintf
  // returns, so its pointer stays valid for the call.
  std::snprintf(
      tail, sizeof tail,
      ";时段=%d;读头=%d;次数余额=%d;位置=%s;类型=%d;反潜回=%d;包裹=%d;欠费=%d;"
      "用户标志1=%d;用户标志2=%d;用户标志3=%d;】",
      e.timeZone, e.reader, e.remaining, zoneText((f >> RightsEntry::kZoneShift) & 3).c_str(),
      static_cast<int>(f >> RightsEntry::kTypeShift), bit(f, RightsEntry::kAntiPassback),
      bit(f, RightsEntry::kParcel), bit(f, RightsEntry::kArrears), bit(f, RightsEntry::kUser1),
      bit(f, RightsEntry::kUser2), bit(f, RightsEntry::kUser3));
  return std::string(head) + "卡号=" + rightsCardText(e, force3Byte) +
         ";生效时间=" + packedDateTimeText(e.fromDate, e.fromTime) +
         ";失效时间=" + packedDateTimeText(e.untilDate, e.untilTime) + tail;
}

std::string rightsEntryText(const uint8_t* bytes, bool force3Byte) {
  return rightsEntryText(le32(bytes), RightsEntry::fromBytes(bytes + 4), force3Byte);
}

std::string parseRightsEntryText(const std::string& line, RightsEntry& entry, bool flag24,
                                 uint32_t cardKey, std::string* sequenceOut) {
  std::array<std::string, 16> v = splitRightsLine(line);
  readDateTime(v[kFrom], entry.fromDate, entry.fromTime);
  readDateTime(v[kUntil], entry.untilDate, entry.untilTime);
  entry.timeZone = static_cast<uint8_t>(toInt(v[kZoneNo]));
  entry.reader = static_cast<uint8_t>(toInt(v[kReader]));
  entry.remaining = static_cast<uint16_t>(toInt(v[kRemaining]));

  constexpr uint32_t kLineBits = 0xFC000000u | RightsEntry::kParcel | RightsEntry::kArrears |
                                 RightsEntry::kUser1 | RightsEntry::kUser2 | RightsEntry::kUser3 |
                                 RightsEntry::kAntiPassback;
  auto low = [&](int index) { return static_cast<uint32_t>(toInt(v[index])) & 1u; };
  uint32_t flags = entry.flags & ~kLineBits;
  flags |= static_cast<uint32_t>(zoneCode(v[kZone])) << RightsEntry::kZoneShift;
  flags |= (static_cast<uint32_t>(toInt(v[kType])) & 0xF) << RightsEntry::kTypeShift;
  flags |= low(kAnti) << 6 | low(kParcelNo) << 1 | low(kArrearsNo) << 2 | low(kUser1No) << 3 |
           low(kUser2No) << 4 | low(kUser3No) << 5;

  const std::string& cardText = v[kCard];
  bool raw = false;
  entry.card = cardNumberFromText(cardText, flag24, &raw);
  if (raw) flags |= RightsEntry::kHalves;
  entry.flags = flags;
  entry.card = entry.card.scrambled(cardKey);
  if (sequenceOut) *sequenceOut = v[kSeq];
  return cardText;
}

}  // namespace tavok
