#include "utility/parsing/IdCardParser.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/Files.h"
#include "platform/IconvConverter.h"
#include "utility/codec/ByteOrder.h"
#include "utility/config/Config.h"
#include "utility/log/RunLog.h"
#include "utility/parsing/IdPhotoDecoder.h"
#include "utility/parsing/PacketDumps.h"

namespace tavok {

namespace {

struct CodeName {
  const char* code;
  const char* name;
};
#include "utility/parsing/IdCodeTables.inc"

// Linear search in table order with an exact string comparison, so the first matching row wins and
// a code with extra characters does not match.
template <std::size_t N>
std::string findName(const CodeName (&table)[N], const std::string& code) {
  for (const CodeName& row : table)
    if (code == row.code) return row.name;
  return "未知";
}

constexpr SettingAt kHost{SettingMoment::Once, SettingFile::Host};
constexpr SettingAt kModule{SettingMoment::Once, SettingFile::Module};
constexpr SettingKey<IdParserSettings> kRows[] = {
    intKey(kHost, "global", "2nd-parse-ver", 1, &IdParserSettings::parseVersion),
    intKey(kModule, "net", "save-bad-package", 1, &IdParserSettings::saveBadPackage),
    intKey(kModule, "data", "output-debug-txt-file", 0, &IdParserSettings::outputDebugTxt),
};

std::atomic<uint32_t (*)()> gPacketNumberReader{nullptr};

uint32_t packetNumber() {
  // Loaded once into a local, so the null test and the call use the same pointer even when
  // setPacketNumberReader replaces it in between.
  uint32_t (*reader)() = gPacketNumberReader.load();
  return reader ? reader() : 0;
}

// UCS-2 little-endian bytes up to the first U+0000 -> GBK; a character GBK
// cannot hold becomes '?'.
std::string ucs2ToGbk(const uint8_t* bytes, std::size_t byteCount) {
  // Counts whole two-byte units only, so an odd last byte is ignored: 30 bytes give at most 15
  // units.
  std::size_t units = 0;
  while (units * 2 + 1 < byteCount && (bytes[units * 2] | bytes[units * 2 + 1]) != 0) ++units;
  if (units == 0) return {};
  platform::IconvConverter converter("GBK", "UTF-16LE");
  if (!converter.ok()) return {};
  iconv_t cd = converter.get();
  // iconv takes a pointer to non-const input, hence the copy of just the counted units.
  std::vector<char> in(bytes, bytes + units * 2);
  std::string out;
  char* src = in.data();
  std::size_t srcLeft = in.size();
  char buffer[512];
  while (srcLeft > 0) {
    char* dst = buffer;
    std::size_t dstLeft = sizeof buffer;
    std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    // E2BIG only means that the 512-byte buffer is full; the converted part is already appended
    // and the next round goes on from src. Any other error stops at the offending unit, which is
    // replaced and stepped over. Skipping at least one byte is what lets the loop end on bad
    // input.
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      out.push_back('?');
      std::size_t skip = srcLeft < 2 ? srcLeft : 2;
      src += skip;
      srcLeft -= skip;
    }
  }
  return out;
}

// One field converted within its own bytes and cut at its first blank.
std::string fieldText(const uint8_t* block, std::size_t offset, std::size_t size, int limit) {
  // limit counts GBK bytes after the conversion, while size counts UCS-2 bytes before it: a
  // 30-byte field holds 15 units, which take 15 bytes as ASCII but 30 as Chinese characters.
  std::string value;
  copyField(value, ucs2ToGbk(block + offset, size), limit);
  return value;
}

// One byte of the capacity stays reserved, so capacity 4 keeps at most 3 bytes. The capacity must
// be at least 1, because 0 would wrap around to the largest size and cut nothing.
std::string fit(const std::string& text, std::size_t capacity) {
  return cutGbkText(text, capacity - 1);
}

enum class DocumentKind { Resident, Permit, Foreigner };

DocumentKind kindOf(const uint8_t* block) {
  uint16_t c = le16(block + 248);
  if (c == 'J') return DocumentKind::Permit;
  if (c == 'I') return DocumentKind::Foreigner;
  return DocumentKind::Resident;
}

// With a start position of 0, rfind tests only the first character. An empty code therefore takes
// the second branch.
const char* genderText(const std::string& code) { return code.rfind('1', 0) == 0 ? "男" : "女"; }

void parseByFields(IdCardInfo& info, const uint8_t* block) {
  // Starts from an empty record, so values of a failed earlier attempt cannot survive into this
  // one.
  info = IdCardInfo{};
  DocumentKind kind = kindOf(block);
  // This layout has its own offsets, each field starting where the previous one ends: 0 + 120 =
  // 120, + 2 = 122, + 30 = 152, and so on to 236. Address and authority stay empty for this kind.
  if (kind == DocumentKind::Foreigner) {
    info.extra = fit("永居证$" + fieldText(block, 0, 120, 60), IdCardInfo::kExtraCap);
    info.gender = genderText(fieldText(block, 120, 2, 1));
    info.number = fit(fieldText(block, 122, 30, 15), IdCardInfo::kNumberCap);
    info.nation = fit(countryName(fieldText(block, 152, 6, 3)), IdCardInfo::kNationCap);
    info.name = fit(fieldText(block, 158, 30, 15), IdCardInfo::kNameCap);
    info.validFrom = fit(fieldText(block, 188, 16, 8), IdCardInfo::kValidFromCap);
    info.validUntil = fit(fieldText(block, 204, 16, 8), IdCardInfo::kValidUntilCap);
    info.birthday = fit(fieldText(block, 220, 16, 8), IdCardInfo::kBirthdayCap);
    return;
  }
  info.name = fit(fieldText(block, 0, 30, 30), IdCardInfo::kNameCap);
  info.gender = genderText(fieldText(block, 30, 2, 1));
  // A permit leaves nation empty; its other fields use the same offsets as the resident layout.
  if (kind == DocumentKind::Resident)
    info.nation = fit(nationName(fieldText(block, 32, 4, 2)), IdCardInfo::kNationCap);
  info.birthday = fit(fieldText(block, 36, 16, 8), IdCardInfo::kBirthdayCap);
  info.address = fit(fieldText(block, 52, 70, 70), IdCardInfo::kAddressCap);
  info.number = fit(fieldText(block, 122, 36, 18), IdCardInfo::kNumberCap);
  info.authority = fit(fieldText(block, 158, 30, 30), IdCardInfo::kAuthorityCap);
  info.validFrom = fit(fieldText(block, 188, 16, 8), IdCardInfo::kValidFromCap);
  info.validUntil = fit(fieldText(block, 204, 16, 8), IdCardInfo::kValidUntilCap);
  // Both branches read the last 36 bytes, 220 to 255. The permit keeps at most 9 GBK bytes of
  // them, while the limit of 72 never cuts, since 18 units give at most 36 bytes.
  if (kind == DocumentKind::Permit)
    info.extra = fit("港澳台居住证$" + fieldText(block, 220, 36, 9), IdCardInfo::kExtraCap);
  else
    info.extra = fit("身份证$" + fieldText(block, 220, 36, 72), IdCardInfo::kExtraCap);
}

// Legacy token: a blank ends the stored text; a non-blank after both a
// non-blank and a blank ends the scan (it starts the next token). So the
// blanks after a token go with it and leading blanks make it empty.
std::string legacyToken(const std::string& text, std::size_t& pos, int maxPositions,
                        std::size_t capacity) {
  // On "AB  CD" the scan stores A, B and two NULs, stops at C with pos at 4 and returns "AB", so
  // the next call begins at C. maxPositions counts consumed bytes, blanks included, which
  // separates fields that touch: 8 positions take "19900101" even when an address follows
  // directly.
  std::string stored;
  bool seenText = false;
  bool seenBlank = false;
  for (int i = 0; i < maxPositions && pos < text.size(); ++i) {
    char c = text[pos];
    // Testing single bytes works here because the second byte of a GBK character is never 0x20.
    if (c == ' ') {
      stored.push_back('\0');
      seenBlank = true;
    } else if (seenText && seenBlank) {
      break;
    } else {
      stored.push_back(c);
      seenText = true;
    }
    ++pos;
  }
  return cutGbkText(stored.substr(0, stored.find('\0')), capacity - 1);
}

// Converts the block as one string, so the first U+0000 ends all fields, and positions are GBK
// bytes rather than block offsets. The calls must stay in this order because each one moves pos to
// where the next begins.
void parseLegacy(IdCardInfo& info, const uint8_t* block, const uint8_t* legacyExtra,
                 std::size_t legacyExtraLength) {
  info = IdCardInfo{};
  std::string text = ucs2ToGbk(block, kIdTextBlockSize);
  std::size_t pos = 0;
  info.name = legacyToken(text, pos, 128, IdCardInfo::kNameCap);
  std::string gender = pos < text.size() ? text.substr(pos++, 1) : "";
  info.gender = genderText(gender);
  std::string nation = pos < text.size() ? text.substr(pos, 2) : "";
  // May move pos beyond the end of a short text. That is harmless, since legacyToken compares pos
  // with the size before each read and then returns an empty string.
  pos += 2;
  info.nation = fit(nationName(nation), IdCardInfo::kNationCap);
  info.birthday = legacyToken(text, pos, 8, IdCardInfo::kBirthdayCap);
  info.address = legacyToken(text, pos, 128, IdCardInfo::kAddressCap);
  info.number = legacyToken(text, pos, 18, IdCardInfo::kNumberCap);
  info.authority = legacyToken(text, pos, 128, IdCardInfo::kAuthorityCap);
  info.validFrom = legacyToken(text, pos, 8, IdCardInfo::kValidFromCap);
  info.validUntil = legacyToken(text, pos, 8, IdCardInfo::kValidUntilCap);
  if (legacyExtra && legacyExtraLength > 0)
    info.extra = fit(ucs2ToGbk(legacyExtra, legacyExtraLength), IdCardInfo::kExtraCap);
}

void dumpBadFrame(const uint8_t* bytes, std::size_t length, int attempt) {
  uint32_t number = packetNumber();
  if (number == 0) return;
  char name[64];
  // The attempt is numbered from 1: packet 42 on attempt 0 gives
  // msg-00000042-bad(Parse2ndMsg)-1.bin.
  std::snprintf(name, sizeof name, "msg-%08u-bad(Parse2ndMsg)-%d.bin", number, attempt + 1);
  writePacketDump(name, bytes, length);
}

// The parse with its retries; dumpBytes is what a bad attempt keeps: the
// whole frame when one surrounds the block, else the block itself.
int parseWithRetries(const IdParserSettings& s, IdCardInfo& info, const uint8_t* block,
                     const uint8_t* legacyExtra, std::size_t legacyExtraLength, int attempt,
                     const uint8_t* dumpBytes, std::size_t dumpLength) {
  for (;; ++attempt) {
    if (s.parseVersion == 0 || attempt == 2)
      parseLegacy(info, block, legacyExtra, legacyExtraLength);
    else
      parseByFields(info, block);
    if (!info.name.empty() && !info.number.empty()) return 0;
    if (s.saveBadPackage) dumpBadFrame(dumpBytes, dumpLength, attempt);
    if (attempt >= 3) return -1;
  }
}

void writeDebugText(const IdCardInfo& info) {
  std::string line = info.name + " " + info.gender + " " + info.nation + " " + info.birthday + " " +
                     info.number + " " + info.address + " " + info.authority + " " +
                     info.validFrom + " " + info.validUntil + " " + info.extra + "\n";
  // Opening with "wb" truncates, so the file holds only the latest document.
  std::FILE* f = platform::openFile(".\\id.txt", "wb");
  if (!f) return;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

}  // namespace

std::string cutGbkText(const std::string& text, std::size_t maxBytes) {
  std::size_t end = 0;
  while (end < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[end]);
    // Bytes 0x81 to 0xFE start a two-byte character. With maxBytes 3 and two such characters, end
    // reaches 2 and the second would need 4, so 2 bytes remain. A lead byte without its partner at
    // the end of the text is dropped.
    std::size_t width = (c >= 0x81 && c <= 0xFE) ? 2 : 1;
    if (end + width > text.size() || end + width > maxBytes) break;
    end += width;
  }
  return text.substr(0, end);
}

void copyField(std::string& dest, const std::string& source, int n) {
  if (n < 0) return;
  std::string upToBlank = source.substr(0, source.find(' '));
  dest = cutGbkText(upToBlank, static_cast<std::size_t>(n));
}

std::string nationName(const std::string& code) { return findName(kNations, code); }
std::string countryName(const std::string& code) { return findName(kCountries, code); }

void setPacketNumberReader(uint32_t (*reader)()) { gPacketNumberReader.store(reader); }

std::span<const SettingKey<IdParserSettings>> idParserSettingKeys() { return kRows; }

int parseIdText(const IdParserSettings& settings, IdCardInfo& info, const uint8_t* block,
                std::size_t blockLength, const uint8_t* legacyExtra, std::size_t legacyExtraLength,
                const uint8_t* photo, std::size_t photoLength, int attempt) {
  // Two zero bytes after the block end every conversion inside it.
  uint8_t copy[kIdTextBlockSize + 2] = {};
  std::memcpy(copy, block, blockLength < kIdTextBlockSize ? blockLength : kIdTextBlockSize);
  return parseWithRetries(settings, info, copy, legacyExtra, legacyExtraLength, attempt, copy,
                          kIdTextBlockSize);
}

int Parse2ndMsg(const IdParserSettings& settings, const IdPhotoDecoder& photos, IdCardInfo& info,
                const uint8_t* frame, std::size_t length, const std::string& peer,
                std::string* extensionOut, const std::string& photoDest) {
  if (frame == nullptr || length < kIdFrameSize) return -1;
  uint8_t block[kIdTextBlockSize + 2] = {};
  std::memcpy(block, frame + kIdFrameTextOffset, kIdTextBlockSize);
  if (parseWithRetries(settings, info, block, nullptr, 0, 0, frame, kIdFrameSize) != 0) return -1;
  if (extensionOut && length > kIdFrameExtensionOffset) {
    const char* ext = reinterpret_cast<const char*>(frame + kIdFrameExtensionOffset);
    std::size_t room = length - kIdFrameExtensionOffset;
    extensionOut->append(ext, strnlen(ext, room < kIdExtensionMax ? room : kIdExtensionMax));
  }
  if (!info.number.empty())
    photos.parse2ndBmp(info.number, frame + kIdFramePhotoOffset, photoDest, false);
  if (settings.outputDebugTxt) writeDebugText(info);
  return 0;
}

}  // namespace tavok
