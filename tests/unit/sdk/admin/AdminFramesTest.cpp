#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/CommandFields.h"
#include "sdk/admin/AdminFrames.h"
#include "utility/text/TextHelpers.h"
#include "utility/wire/CommandPacket.h"

using namespace tavok;

namespace {

CommandParams fields(const std::string& text) { return splitText(text, "|", false, true); }

constexpr CommandFieldSettings kFullCards{};
constexpr CommandFieldSettings kThreeByteCards{1};

// size counts the whole frame: 32 bytes ahead of the data, the data, and one checksum byte, so a
// command without data gives 33. Card and door numbers in the data go low byte first: 258 gives 2,
// 1, and card 100,200 (0x006400C8) gives C8 00 64 00 from offset 4.
struct Golden {
  const char* name;
  AdminFrameBuilder build;
  std::string params;
  uint8_t command;
  std::size_t size;
  std::vector<std::pair<std::size_t, uint8_t>> data;  // data offset -> byte
};

TEST(AdminFrames, EveryCommandFrameByteForByte) {
  const std::string text600(600, 'T');
  const std::vector<Golden> rows = {
      {"clear rights", buildClearRights, "7|1.2.3.4", 0x18, 33, {}},
      {"get time", buildGetDeviceTime, "7|1.2.3.4", 0x28, 33, {}},
      {"clear logs", buildClearDeviceLogs, "7|1.2.3.4", 0x40, 33, {}},
      {"restart", buildRestartDevice, "7|1.2.3.4", 0x42, 33, {}},
      {"open door 3000 ms",
       buildRemoteOpenDoor,
       "7|1.2.3.4|258|3000",
       0x10,
       36,
       {{0, 0x02}, {1, 0x01}, {2, 0x2C}}},
      {"open door 5 ms", buildRemoteOpenDoor, "7|1.2.3.4|1|5", 0x10, 36, {{0, 1}, {1, 0}, {2, 0}}},
      {"0x52", buildCommand52, "7|1.2.3.4|1|2|3", 0x52, 36, {{0, 2}, {1, 1}, {2, 3}}},
      {"delete right",
       buildDeleteRight,
       "7|1.2.3.4|100,200",
       0x14,
       41,
       {{0, 0}, {3, 0}, {4, 0xC8}, {5, 0x00}, {6, 0x64}, {7, 0}}},
      {"check right", buildCheckRight, "7|1.2.3.4|258", 0x16, 41, {{4, 2}, {5, 1}}},
      {"query right",
       buildQueryRight,
       "7|1.2.3.4|258",
       0x34,
       49,
       {{0, 1}, {1, 0}, {4, 0xFF}, {7, 0xFF}, {8, 0}, {12, 2}, {13, 1}}},
      {"screen",
       buildScreenText,
       "7|1.2.3.4|1|2|3|260|" + text600,
       0x86,
       537,
       {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 'T'}, {503, 'T'}}},
      {"led",
       buildLedText,
       "7|1.2.3.4|5|" + text600 + "|6",
       0x88,
       537,
       {{0, 5}, {1, 6}, {2, 0}, {3, 0}, {4, 'T'}, {503, 'T'}}},
      {"speech",
       buildTtsText,
       "7|1.2.3.4|258|" + text600,
       0x92,
       141,
       {{0, 0}, {3, 0}, {4, 2}, {5, 1}, {6, 0}, {8, 'T'}, {107, 'T'}}},
      {"text command",
       buildTextCommand,
       "7|1.2.3.4|" + text600,
       0x94,
       553,
       {{7, 0}, {8, 'T'}, {507, 'T'}, {508, 0}, {519, 0}}},
  };
  for (const Golden& row : rows) {
    SCOPED_TRACE(row.name);
    AdminFrame f = row.build(fields(row.params), kFullCards);
    ASSERT_EQ(f.bytes.size(), row.size);
    EXPECT_EQ(f.bytes[0], 0x55);
    EXPECT_EQ(f.bytes[24], 0x00);
    EXPECT_EQ(f.bytes[25], 0x07);  // device number, big-endian
    EXPECT_EQ(f.sequence, f.bytes[26] | f.bytes[27] << 8);
    EXPECT_NE(f.sequence, 0);
    EXPECT_EQ(f.bytes[28], row.command);
    EXPECT_EQ(f.bytes[29], 0);
    EXPECT_EQ((f.bytes[30] << 8 | f.bytes[31]), int(row.size - 33));
    for (auto [at, value] : row.data) EXPECT_EQ(f.bytes[32 + at], value) << "data " << at;
    EXPECT_EQ(f.bytes.back(), byteSum8(f.bytes.data() + 28, row.size - 29));
  }
}

TEST(AdminFrames, SetTimeCarriesTheLocalClockAsBcd) {
  AdminFrame f = buildSetDeviceTime(fields("1|1.2.3.4"), [](uint8_t* out) {
    const uint8_t t[7] = {0x26, 0x03, 0x15, 0x23, 0x59, 0x58, 0x00};
    std::copy(t, t + 7, out);
  });
  ASSERT_EQ(f.bytes.size(), 40u);
  EXPECT_EQ(f.bytes[28], 0x26);
  EXPECT_EQ(std::vector<uint8_t>(f.bytes.begin() + 32, f.bytes.begin() + 39),
            (std::vector<uint8_t>{0x26, 0x03, 0x15, 0x23, 0x59, 0x58, 0x00}));
}

TEST(CardRoad, CardFieldsTakeTheirForm) {
  struct Row {
    const char* field;
    uint32_t hi, lo;
    bool halves;
  };
  const Row rows[] = {
      {"100,200", 0, 100 * 65536 + 200, false},
      {" 100,200\r\n", 0, 100 * 65536 + 200, false},
      {"12,345", 0, 0xFFFFFFFF, false},
      {"1234,5", 0, 0xFFFFFFFF, false},
      {"1,2", 0, 0xFFFFFFFF, false},
      {"16777217", 0, 16777217, false},
      {"99999999999", 0, 0xFFFFFFFF, false},
      {"", 0, 0, false},
      {"12345678901234567890", 1234567890, 1234567890, true},
      {"11010119900101123X", 11010119, 900101123, false},
      {"AB", 0x4241, 0, true},
  };
  for (const Row& row : rows) {
    bool halves = !row.halves;
    CardNumber card = cardFromField(row.field, kFullCards, &halves);
    EXPECT_EQ(card.hi, row.hi) << row.field;
    EXPECT_EQ(card.lo, row.lo) << row.field;
    EXPECT_EQ(halves, row.halves) << row.field;
  }
  EXPECT_EQ(parseCardNumberText("16777217", kThreeByteCards), 1u);
  EXPECT_EQ(parseCardNumberText("100,200", kThreeByteCards), 100u * 65536 + 200);
}

TEST(SetRightFields, EntryFromTheHostsFields) {
  // Ten fields: no card key, anti-passback clear; a date-only valid-from.
  RightsEntry e = rightsEntryFromFields(
      fields("1|1.2.3.4||123|2026-03-15|2027-01-02 23:59:59|300|65537|260|15"), kFullCards);
  EXPECT_EQ(e.card, (CardNumber{0, 123}));
  EXPECT_EQ(e.fromDate, 0x346F);
  EXPECT_EQ(e.fromTime, 0);
  EXPECT_EQ(e.untilTime, 0xBF7D);
  EXPECT_EQ(e.reader, 300 & 0xFF);
  EXPECT_EQ(e.remaining, 1);  // 16 bits
  EXPECT_EQ(e.timeZone, 4);
  EXPECT_EQ(e.flags, 15u << 28);

  RightsEntry typed = rightsEntryFromFields(fields("1|1.2.3.4||123|||0|0|0|17|0|3"), kFullCards);
  EXPECT_EQ(typed.flags, (1u << 28) | RightsEntry::kAntiPassback);  // 17 loses its high bits

  RightsEntry twenty =
      rightsEntryFromFields(fields("1|1.2.3.4||12345678901234567890||||||0"), kFullCards);
  EXPECT_EQ(twenty.flags & RightsEntry::kHalves, RightsEntry::kHalves);
  RightsEntry eighteen =
      rightsEntryFromFields(fields("1|1.2.3.4||11010119900101123X||||||0"), kFullCards);
  EXPECT_EQ(eighteen.flags & RightsEntry::kHalves, 0u);

  RightsEntry keyed =
      rightsEntryFromFields(fields("1|1.2.3.4||12345678901234567890||||||0|99"), kFullCards);
  EXPECT_EQ(keyed.card.hi, scrambleCardWord(1234567890, 99));
  EXPECT_EQ(keyed.card.lo, scrambleCardWord(1234567890, 99));

  // The caller's card-field settings reach the entry's card.
  EXPECT_EQ(rightsEntryFromFields(fields("1|1.2.3.4||16777217||||||0"), kThreeByteCards).card,
            (CardNumber{0, 1}));
}

}  // namespace
