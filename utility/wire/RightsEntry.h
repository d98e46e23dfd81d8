#pragma once
#include <cstdint>
#include <string>

#include "utility/codec/PackedDateTime.h"
#include "utility/wire/CardNumber.h"

namespace tavok {

// One card's access right on a controller, 24 bytes on the wire:
//   0 card (hi, lo)  8 from date  10 from time  12 until date  14 until time
//   16 time zone  17 reader  18 remaining count  20 flags
// all little-endian.
struct RightsEntry {
  static constexpr std::size_t kSize = 24;

  // Flag bits.
  static constexpr uint32_t kHalves = 1u << 0;  // card held as two halves or raw text
  static constexpr uint32_t kParcel = 1u << 1;
  static constexpr uint32_t kArrears = 1u << 2;
  static constexpr uint32_t kUser1 = 1u << 3;
  static constexpr uint32_t kUser2 = 1u << 4;
  static constexpr uint32_t kUser3 = 1u << 5;
  static constexpr uint32_t kAntiPassback = 1u << 6;
  static constexpr int kZoneShift = 26;  // 2 bits
  static constexpr int kTypeShift = 28;  // 4 bits

  CardNumber card;
  PackedDate fromDate = 0;
  PackedTime fromTime = 0;
  PackedDate untilDate = 0;
  PackedTime untilTime = 0;
  uint8_t timeZone = 0;
  uint8_t reader = 0;
  uint16_t remaining = 0;
  uint32_t flags = 0;

  void toBytes(uint8_t* out24) const;
  static RightsEntry fromBytes(const uint8_t* in24);
  bool operator==(const RightsEntry&) const = default;
};

// Sets every byte of the entry to zero.
void cardRecordClear(RightsEntry& entry);

// As cardNumberText of the entry's card, except that a non-zero hi with the
// halves flag set always gives "%010u%010u".
std::string rightsCardText(const RightsEntry& entry, bool force3Byte);

// The bracketed text line "【序号=...;卡号=...;...;】" of one entry.
std::string rightsEntryText(uint32_t sequence, const RightsEntry& entry, bool force3Byte);
// The same from a controller's answer bytes: 4-byte little-endian sequence
// number, then the 24 entry bytes.
std::string rightsEntryText(const uint8_t* sequenceAndEntry28, bool force3Byte);

// Reads a rights line into an entry the caller has cleared; returns the
// card text (empty when nothing usable was read). Every field is read up to
// its ';' and cut at 127 characters; the match stops at the first field that
// does not fit and the later fields read 0. Bits 0 and 7-25 keep what the
// entry held. A non-zero cardKey scrambles both card halves.
std::string parseRightsEntryText(const std::string& line, RightsEntry& entry, bool flag24,
                                 uint32_t cardKey, std::string* sequenceOut = nullptr);

}  // namespace tavok
