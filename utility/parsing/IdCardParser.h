#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "utility/config/SettingKey.h"
#include "utility/parsing/IdCardInfo.h"

namespace tavok {

// The identity-card record a controller sends (IdCardFrame):
//   0 header (3 x 0xAA, 11 bytes not read)  14 text block (256 bytes UCS-2LE)
//   270 WLT photo (1,024 bytes)  1294 check byte  1295 extension text (NUL-ended)
constexpr std::size_t kIdFrameTextOffset = 14;
constexpr std::size_t kIdTextBlockSize = 256;
constexpr std::size_t kIdFramePhotoOffset = 270;
constexpr std::size_t kIdPhotoSize = 1024;
constexpr std::size_t kIdFrameSize = 1294;  // header, text block and photo
constexpr std::size_t kIdFrameExtensionOffset = 1295;
constexpr std::size_t kIdExtensionMax = 1023;

class IdPhotoDecoder;

struct IdParserSettings {
  int parseVersion = 1;    // [global] 2nd-parse-ver, host-program config.ini
  int saveBadPackage = 1;  // [net] save-bad-package, module config.ini
  int outputDebugTxt = 0;  // [data] output-debug-txt-file, module config.ini
};
// Read once per process by the parsers' owner (ReportParser.h).
std::span<const SettingKey<IdParserSettings>> idParserSettingKeys();

// Parses one identity-card frame with the given settings. On success
// appends the extension text (bounded by the length and 1,023 bytes) to
// *extensionOut when given and has photos store or decode the photo
// (photoDest empty: no extra copy). A frame shorter than 1,294 bytes fails.
// 0 or -1.
int Parse2ndMsg(const IdParserSettings& settings, const IdPhotoDecoder& photos, IdCardInfo& info,
                const uint8_t* frame, std::size_t length, const std::string& peer,
                std::string* extensionOut, const std::string& photoDest = "");

// Parses a 256-byte text block (a shorter one is padded with zeros) for the
// three document kinds, retrying with the legacy parser; 0 when a name and
// a number were found, else -1. A bad block is dumped (its 256 bytes) under
// xml\ when the settings say so. Callers pass attempt 0.
int parseIdText(const IdParserSettings& settings, IdCardInfo& info, const uint8_t* block,
                std::size_t blockLength, const uint8_t* legacyExtra, std::size_t legacyExtraLength,
                const uint8_t* photo, std::size_t photoLength, int attempt);

// The source up to its first blank, its end or n bytes, never ending inside
// a GBK character; n = 0 gives "", a negative n leaves dest unchanged.
void copyField(std::string& dest, const std::string& source, int n);

// Nation (two digits) and country (three letters, compared exactly) names;
// "未知" for a code not in the table.
std::string nationName(const std::string& code);
std::string countryName(const std::string& code);

// The longest prefix of whole GBK characters within maxBytes.
std::string cutGbkText(const std::string& text, std::size_t maxBytes);

// The receive path's count of dispatched messages numbers the bad-frame
// dumps; nothing is dumped while it is 0 or no reader is installed.
void setPacketNumberReader(uint32_t (*reader)());

}  // namespace tavok
