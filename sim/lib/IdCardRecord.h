// The identity-card record a controller's reader sends: a fixed header, a
// 256-byte UCS-2 text block, the 1,024-byte photo, a check byte and a
// NUL-terminated extension text.
#pragma once

#include "WireBytes.h"

namespace tavoksim {

enum class IdDocumentKind {
  Resident,          // second-generation resident identity card
  ForeignPermanent,  // foreign permanent-residence card, kind letter I
  ResidencePermit,   // Hong Kong/Macau/Taiwan residence permit, kind letter J
};

// One document's texts as UTF-16; each is cut to its field's width.
struct IdCardDocument {
  IdDocumentKind kind = IdDocumentKind::Resident;
  std::u16string name;         // Chinese name
  std::u16string englishName;  // foreign card only
  char16_t genderCode = u'1';  // '1' male
  std::u16string nationCode;   // two digits; three letters of the nationality on a foreign card
  std::u16string birthDate;    // YYYYMMDD
  std::u16string address;      // not on a foreign card
  std::u16string number;
  std::u16string authority;   // not on a foreign card
  std::u16string validFrom;   // YYYYMMDD
  std::u16string validUntil;  // YYYYMMDD
  std::u16string extra;       // further text; the pass number of a residence permit
  Bytes photo;                // empty: "WLf" followed by zeros
};

inline constexpr std::size_t kIdCardTextOffset = 14;
inline constexpr std::size_t kIdCardTextSize = 256;
inline constexpr std::size_t kIdCardPhotoOffset = 270;
inline constexpr std::size_t kIdCardPhotoSize = 1024;
inline constexpr std::size_t kIdCardExtensionOffset = 1295;
inline constexpr std::size_t kIdCardExtensionMax = 1023;

// The 256-byte text block, fields padded with blanks, little-endian.
Bytes idCardTextBlock(const IdCardDocument& document);

// The whole record: 1,295 bytes, the extension text (a report text, cut to
// 1,023 bytes) and its terminating zero byte.
Bytes encodeIdCardFrame(const IdCardDocument& document, std::string_view extension);

}  // namespace tavoksim
