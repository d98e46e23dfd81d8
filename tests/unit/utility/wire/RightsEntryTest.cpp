/*
 * Checks the 24-byte rights entry in its three forms: fields in memory, little-endian bytes and
 * the bracketed text line. Date and time packing comes first, as the entry stores its validity
 * limits that way. Later tests send entries through text and back, then feed the parser cut,
 * overlong and empty fields to fix where reading stops and what stays in the entry.
 */
#include <gtest/gtest.h>

#include <vector>

#include "utility/wire/RightsEntry.h"

using namespace tavok;

namespace {

TEST(PackedDateTime, PackAndText) {
  PackedDate d = 0;
  packDate(d, 2026, 3, 15);
  // Seven bits of year since 2000, four of month and five of day: 26 << 9 | 3 << 5 | 15 is 0x3400
  // + 0x60 + 0xF = 0x346F.
  EXPECT_EQ(d, 0x346F);
  EXPECT_EQ(packedDateText(d), "2026-03-15");
  PackedDate d2128 = 0, d2000 = 0;
  packDate(d2128, 2128, 1, 2);
  packDate(d2000, 2000, 1, 2);
  // The year offset wraps at 128: 2128 - 2000 = 128, which leaves 0 in seven bits, the same as
  // 2000.
  EXPECT_EQ(d2128, d2000);
  PackedDate d1999 = 0;
  packDate(d1999, 1999, 1, 1);
  // A year before 2000 is cut to seven bits without the base being subtracted: 1999 % 128 is 79,
  // where 1999 - 2000 would have left 127.
  EXPECT_EQ(d1999 >> 9, 1999 % 128);
  EXPECT_EQ(packedDateText(0), "2000-00-00");

  PackedTime t = 0;
  packTime(t, 23, 59, 59);
  // Seconds are kept in units of two, so 59 becomes 29 and reads back as 58: 23 << 11 | 59 << 5 |
  // 29 = 0xBF7D.
  EXPECT_EQ(t, 0xBF7D);
  EXPECT_EQ(packedTimeText(t), "23:59:58");
  EXPECT_EQ(packedDateTimeText(0x346F, t), "2026-03-15 23:59:58");
}

RightsEntry entryWith(CardNumber card, uint32_t flags) {
  RightsEntry e;
  e.card = card;
  packDate(e.fromDate, 2026, 1, 2);
  packTime(e.fromTime, 8, 30, 0);
  packDate(e.untilDate, 2027, 12, 31);
  packTime(e.untilTime, 23, 59, 58);
  e.timeZone = 3;
  e.reader = 2;
  e.remaining = 65535;
  e.flags = flags;
  return e;
}

TEST(RightsEntry, BytesAreLittleEndian) {
  RightsEntry e = entryWith({0x01020304, 0x05060708}, 0xA0000041);
  uint8_t bytes[24];
  e.toBytes(bytes);
  // Card halves come first, high then low, then date before time for both limits: 2026-01-02 is
  // 0x3422, stored as 22 34, and 08:30:00 is 0x43C0, stored as C0 43.
  const uint8_t expected[24] = {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05,
                                0x22, 0x34, 0xC0, 0x43, 0x9F, 0x37, 0x7D, 0xBF,
                                0x03, 0x02, 0xFF, 0xFF, 0x41, 0x00, 0x00, 0xA0};
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 24), std::vector<uint8_t>(expected, expected + 24));
  EXPECT_EQ(RightsEntry::fromBytes(bytes), e);
}

TEST(RightsEntry, TextLine) {
  RightsEntry e;
  e.card = {0, 123};
  std::string line = rightsEntryText(7, e, false);
  EXPECT_EQ(line.rfind("【序号=0000000007;卡号=0000000123;", 0), 0u) << line;
  EXPECT_EQ(line.substr(line.size() - 3), ";】");
  EXPECT_EQ(line,
            "【序号=0000000007;卡号=0000000123;生效时间=2000-00-00 00:00:00;"
            "失效时间=2000-00-00 00:00:00;时段=0;读头=0;次数余额=0;位置=未知;类型=0;反潜回=0;"
            "包裹=0;欠费=0;用户标志1=0;用户标志2=0;用户标志3=0;】");

  // An answer carries a four-byte sequence number, low byte first, ahead of the 24 entry bytes.
  uint8_t answer[28] = {7, 0, 0, 0};
  e.toBytes(answer + 4);
  EXPECT_EQ(rightsEntryText(answer, false), line);
  // The comma form splits the low half at bit 16: 123 has nothing above it, hence 000 before the
  // comma.
  EXPECT_NE(rightsEntryText(7, e, true).find("卡号=000,00123;"), std::string::npos);
}

TEST(RightsEntry, RoundTripThroughText) {
  struct Row {
    const char* what;
    RightsEntry entry;
  } rows[] = {
      {"plain card", entryWith({0, 123456}, 0)},
      {"identity number", entryWith({12345678, 123456789}, 0)},
      {"raw text", entryWith({0x44434241, 0}, RightsEntry::kHalves)},
      {"20 digits, first half large", entryWith({1234567890, 1}, RightsEntry::kHalves)},
      {"zone 1", entryWith({0, 1}, 1u << 26)},
      {"zone 2", entryWith({0, 1}, 2u << 26)},
      {"zone 3", entryWith({0, 1}, 3u << 26)},
      {"type 15", entryWith({0, 1}, 15u << 28)},
      {"parcel", entryWith({0, 1}, RightsEntry::kParcel)},
      {"arrears", entryWith({0, 1}, RightsEntry::kArrears)},
      {"user 1", entryWith({0, 1}, RightsEntry::kUser1)},
      {"user 2", entryWith({0, 1}, RightsEntry::kUser2)},
      {"user 3", entryWith({0, 1}, RightsEntry::kUser3)},
      {"anti-passback", entryWith({0, 1}, RightsEntry::kAntiPassback)},
  };
  for (const Row& row : rows) {
    std::string line = rightsEntryText(42, row.entry, false);
    RightsEntry back;
    std::string seq;
    std::string card = parseRightsEntryText(line, back, false, 0, &seq);
    // Raw and 20-digit cards print as 20 digits, and a 20-digit card read
    // from a line keeps the halves flag as the entry held it: carry it over.
    back.flags |= row.entry.flags & RightsEntry::kHalves;
    EXPECT_EQ(back, row.entry) << row.what << ": " << line;
    EXPECT_EQ(card, rightsCardText(row.entry, false)) << row.what;
    EXPECT_EQ(seq, "0000000042");
  }
}

TEST(RightsEntry, TwentyDigitLineLeavesHalvesFlag) {
  // The halves flag is not set from a line, so a 20-digit number whose first
  // half is below 10^8 then prints as an 18-character identity number.
  RightsEntry e;
  // Ten digits go to each half, giving {1, 2}.
  std::string card = parseRightsEntryText("【序号=1;卡号=00000000010000000002;】", e, false, 0);
  EXPECT_EQ(card, "00000000010000000002");
  EXPECT_EQ(e.card, (CardNumber{1, 2}));
  EXPECT_EQ(e.flags & RightsEntry::kHalves, 0u);
  EXPECT_EQ(rightsCardText(e, false).size(), 18u);
  // A flag set before parsing stays set, so the same number now prints with all 20 digits.
  e.flags = RightsEntry::kHalves;
  parseRightsEntryText("【序号=1;卡号=00000000010000000002;】", e, false, 0);
  EXPECT_EQ(rightsCardText(e, false), "00000000010000000002");
}

TEST(RightsEntry, MalformedLines) {
  const std::string full =
      "【序号=1;卡号=99;生效时间=2026-01-02 03:04:06;失效时间=2026-01-03;时段=1;读头=2;"
      "次数余额=70000;位置=机密区;类型=17;反潜回=2;包裹=3;欠费=1;用户标志1=0;用户标志2=1;用户标志3="
      "1;】";
  RightsEntry e;
  e.flags = 0x00FFFF81;  // bits 0 and 7-25 survive, the line's bits are replaced
  EXPECT_EQ(parseRightsEntryText(full, e, false, 0), "99");
  // Values wider than their field keep their low bits: type 17 becomes 1 in four bits, 反潜回=2 gives
  // 0 and 包裹=3 gives 1.
  EXPECT_EQ(e.flags, (0x00FFFF81u & ~0x40u) | 3u << 26 | 1u << 28 | RightsEntry::kParcel |
                         RightsEntry::kArrears | RightsEntry::kUser2 | RightsEntry::kUser3);
  EXPECT_EQ(packedDateTimeText(e.fromDate, e.fromTime), "2026-01-02 03:04:06");
  EXPECT_EQ(packedDateTimeText(e.untilDate, e.untilTime), "2026-01-03 00:00:00");
  EXPECT_EQ(e.remaining, 70000 & 0xFFFF);

  // An overlong card value is cut at 127 and the rest of the line still read.
  RightsEntry longCard;
  std::string card = parseRightsEntryText(
      "【序号=1;卡号=" + std::string(300, '7') + ";生效时间=2026-01-02 00:00:00;时段=5;】",
      longCard, false, 0);
  EXPECT_EQ(card, std::string(127, '7'));
  EXPECT_EQ(longCard.timeZone, 0);  // 失效时间 is missing, so the match stops before 时段
  EXPECT_EQ(packedDateText(longCard.fromDate), "2026-01-02");

  RightsEntry emptyCard;
  EXPECT_EQ(
      parseRightsEntryText("【序号=1;卡号=;生效时间=2026-01-02 00:00:00;】", emptyCard, false, 0),
      "");
  // An empty field matches nothing and ends the read, so the valid date behind it is not taken.
  EXPECT_EQ(emptyCard.fromDate, 0);

  RightsEntry emptyZone;
  parseRightsEntryText(
      "【序号=1;卡号=5;生效时间=2026-01-02;失效时间=2026-01-02;时段=1;读头=1;次数余额=1;位置=;类型="
      "3;反潜回=1;】",
      emptyZone, false, 0);
  // The empty zone ends the read after 次数余额, so type 3 and the passback bit behind it do not reach
  // the flags.
  EXPECT_EQ(emptyZone.flags, 0u);
  EXPECT_EQ(emptyZone.remaining, 1);

  RightsEntry cut;
  parseRightsEntryText("【序号=1;卡号=5;生效时间=2026-01-02;失效时间=2026-01-02;时段=4;读头", cut,
                       false, 0);
  EXPECT_EQ(cut.timeZone, 4);
  EXPECT_EQ(cut.reader, 0);
  EXPECT_EQ(cut.card, (CardNumber{0, 5}));

  RightsEntry garbage;
  EXPECT_EQ(parseRightsEntryText("nothing", garbage, false, 0), "");
  EXPECT_EQ(garbage, RightsEntry{});
}

TEST(RightsEntry, CardKeyScramblesBothHalves) {
  RightsEntry e;
  // Eight digits form the high half and the next nine the low one; the eighteenth goes into
  // neither. The key then scrambles the two halves separately.
  parseRightsEntryText("【序号=1;卡号=123456781234567893;】", e, false, 0xDEADBEEF);
  EXPECT_EQ(e.card.hi, scrambleCardWord(12345678, 0xDEADBEEF));
  EXPECT_EQ(e.card.lo, scrambleCardWord(123456789, 0xDEADBEEF));
  RightsEntry facility;
  parseRightsEntryText("【序号=1;卡号=123,45678;】", facility, false, 0);
  // 123 * 65536 + 45678 = 8106606, and key 0 leaves it unscrambled.
  EXPECT_EQ(facility.card, (CardNumber{0, 8106606}));
}

}  // namespace
