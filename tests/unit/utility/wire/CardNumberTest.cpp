#include <gtest/gtest.h>

#include <array>
#include <random>

#include "utility/wire/CardNumber.h"

using namespace tavok;

namespace {

TEST(CardNumber, TextOfEachForm) {
  // Halves of up to 8 and 9 digits give 17 digits plus a check character. The nine-digit first
  // half does not fit that, so both halves are written with ten digits. With a first half of 0
  // just the second is written, or, with force3, its upper part in three digits and its low 16
  // bits in five.
  struct Row {
    CardNumber card;
    bool force3;
    std::string text;
  } rows[] = {
      {{12345678, 123456789}, false, "123456781234567893"},
      {{123456789, 1}, false, "01234567890000000001"},  // too long for 8+9
      {{0, 123}, false, "0000000123"},
      {{0, 123}, true, "000,00123"},
      {{0, (123u << 16) | 45678}, true, "123,45678"},
      {{0, 0xFFFFFFFF}, false, "4294967295"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(cardNumberText(row.card, row.force3), row.text) << row.card.hi << "/" << row.card.lo;
  // A short first half is zero-padded and still gets its check character.
  EXPECT_EQ(cardNumberText({110105, 194912310}, false),
            std::string("00110105194912310") + idCheckDigit("00110105194912310"));
}

TEST(CardNumber, TextToCard) {
  // Of 18 characters the last is ignored, so endings 3 and X give the same card. Twenty characters
  // are split 10 and 10, and 9999999999 is held at 4294967295.
  struct Row {
    std::string text;
    CardNumber card;
  } rows[] = {
      {"123456781234567893", {12345678, 123456789}},
      {"12345678123456789X", {12345678, 123456789}},
      {"99999999990000000007", {4294967295u, 7}},
      {"00000000010000000002", {1, 2}},
      {"", {0, 0}},
      {"1234", {1234, 0}},  // short text: characters 1-4 only
  };
  for (const Row& row : rows) {
    // Both halves start at 77, so the parser must overwrite them even for an empty text.
    CardNumber card{77, 77};
    parseCardDigits(card, row.text);
    EXPECT_EQ(card, row.card) << row.text;
  }
  // Round trip of an identity number through its packed form.
  CardNumber id;
  parseCardDigits(id, "11010519491231002X");
  EXPECT_EQ(cardNumberText(id, false), "11010519491231002X");
}

TEST(CardNumber, RawTextAndBuilderRule) {
  CardNumber card{1, 1};
  rawCardText(card, "AB");
  // The first character goes into the lowest byte: A is 0x41 and B is 0x42. Of the ten letters
  // below, eight fit and the last two are dropped.
  EXPECT_EQ(card.hi, 0x4241u);
  EXPECT_EQ(card.lo, 0u);
  rawCardText(card, "ABCDEFGHIJ");
  EXPECT_EQ(card.hi, 0x44434241u);
  EXPECT_EQ(card.lo, 0x48474645u);

  bool raw = false;
  EXPECT_EQ(cardNumberFromText("abcdefghijklmnopqr", false, &raw), (CardNumber{0, 0}));
  EXPECT_FALSE(raw);  // 18 characters go to the digit form even with letters
  EXPECT_EQ(cardNumberFromText("X1", false, &raw), (CardNumber{0x3158, 0}));
  EXPECT_TRUE(raw);
  // 16777217 is 2^24 + 1; with the flag set the low 24 bits are kept, which leaves 1.
  EXPECT_EQ(cardNumberFromText("16777217", true, &raw), (CardNumber{0, 1}));
  EXPECT_FALSE(raw);
  EXPECT_TRUE(hasAlphaOrHigh("12\xB0\xA1"));
  EXPECT_FALSE(hasAlphaOrHigh("12,345"));
  EXPECT_FALSE(hasAlphaOrHigh(""));
}

TEST(CardNumber, ParseCardText) {
  // The comma form needs three and five digits: 123 * 65536 + 45678 = 8106606. Other digit counts
  // give 0xFFFFFFFF, the same value that a too large number is held at. Text without digits gives
  // 0, like empty text.
  struct Row {
    std::string text;
    bool flag24, hex, reversed;
    uint32_t value;
  } rows[] = {
      {"123,45678", false, false, false, 8106606u},
      {"12,345", false, false, false, 0xFFFFFFFFu},
      {"1,2", false, false, false, 0xFFFFFFFFu},
      {"16777217", true, false, false, 1u},
      {"0A0B0C0D", false, true, true, 0x0D0C0B0Au},
      {"0A0B0C0D", false, true, false, 0x0A0B0C0Du},
      {"9999999999", false, false, false, 4294967295u},
      {"", false, false, false, 0u},
      {"abc", false, false, false, 0u},
  };
  for (const Row& row : rows)
    EXPECT_EQ(parseCardText(row.text, row.flag24, row.hex, row.reversed), row.value) << row.text;
}

TEST(CardNumber, IdentityNumberHelpers) {
  EXPECT_EQ(idCheckDigit("11010519491231002"), 'X');
  EXPECT_EQ(idCheckDigit("00000000000000000"), '1');
  // A short number counts as if zeros were added on its right up to 17 digits.
  EXPECT_EQ(idCheckDigit("12345"), idCheckDigit("12345000000000000"));
  EXPECT_EQ(idCheckDigit(""), '1');

  // A letter turns into its character code less 30, so A is 35 and a is 67. Dashes and spaces are
  // dropped, and the result is cut at 17 digits.
  struct Row {
    std::string in, out;
  } rows[] = {
      {"A1", "351"},
      {"a", "67"},
      {"12345678901234567890", "12345678901234567"},
      {"1234567890123456Z", "12345678901234566"},  // Z = 60, only its first digit fits
      {"1-2 3", "123"},
  };
  for (const Row& row : rows) {
    std::string text = row.in;
    EXPECT_EQ(idTextToDigits(text), row.out.size()) << row.in;
    EXPECT_EQ(text, row.out) << row.in;
  }
}

TEST(CardNumber, NormalizeCardText) {
  EXPECT_EQ(normalizeCardText("0123", 0), "0123");
  // Mode 1 reverses the four bytes: 1 becomes 0x01000000, which is 16777216. Mode 2 pads to ten
  // digits or keeps the last ten.
  EXPECT_EQ(normalizeCardText("1", 1), "0016777216");
  EXPECT_EQ(normalizeCardText("123", 2), "0000000123");
  EXPECT_EQ(normalizeCardText("123456789012", 2), "3456789012");
  EXPECT_EQ(normalizeCardText("", 7), "0000000000");
}

// Undoes the scrambling in reverse order: rotate right by key % 32, XOR with the key, then map
// each group of four bits back. The table must hold each value from 0 to 15 once, or parts of
// inverse stay unset.
uint32_t unscramble(uint32_t value, uint32_t key) {
  uint8_t inverse[16];
  for (int i = 0; i < 16; ++i) inverse[cardScrambleTable()[i]] = static_cast<uint8_t>(i);
  // A rotation of 0 is handled apart, because shifting a 32-bit value by 32 is undefined in C++.
  uint32_t x = ((value >> (key % 32)) | (key % 32 ? value << (32 - key % 32) : 0)) ^ key;
  uint32_t out = 0;
  for (int shift = 28; shift >= 0; shift -= 4)
    out |= uint32_t(inverse[(x >> shift) & 0xF]) << shift;
  return out;
}

TEST(CardNumber, ScrambleIsInvertibleAndNotIdentity) {
  std::mt19937 rng(12345);
  // The rotations are 1, 0 and 15 bits; key 32 covers the case without rotation.
  for (uint32_t key : {1u, 32u, 0xDEADBEEFu}) {
    int changed = 0;
    for (int i = 0; i < 1000; ++i) {
      uint32_t x = rng();
      uint32_t y = scrambleCardWord(x, key);
      EXPECT_EQ(unscramble(y, key), x);
      changed += y != x;
    }
    // A word may map to itself by chance, so up to 9 of the 1000 may stay unchanged.
    EXPECT_GT(changed, 990);
  }
}

// The wire form: hi then lo, each little-endian (the bytes of the rights
// entry test); the scrambled form keeps that layout, and key 0 is no key.
TEST(CardNumber, WireFormAndScrambledForm) {
  struct Row {
    CardNumber card;
    uint32_t key;
    std::array<uint8_t, CardNumber::kWireSize> wire;
  } rows[] = {
      {{0x01020304, 0x05060708}, 0, {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05}},
      {{0, 0xFFFFFFFF}, 0, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      // Worked out apart from the library: nibbles through the table, xor the
      // key, rotate left by 15.
      {{0x01020304, 0x05060708}, 0xDEADBEEF, {0x6E, 0xD1, 0x4D, 0x60, 0x69, 0x52, 0x4B, 0x66}},
  };
  for (const Row& row : rows) {
    const CardNumber scrambled = row.card.scrambled(row.key);
    std::array<uint8_t, CardNumber::kWireSize> wire;
    wire.fill(0xAA);
    scrambled.toWire(wire.data());
    EXPECT_EQ(wire, row.wire) << row.card.hi << "/" << row.card.lo << " key " << row.key;
    EXPECT_EQ(CardNumber::fromWire(wire.data()), scrambled);
    if (row.key != 0) {
      EXPECT_EQ(unscramble(scrambled.hi, row.key), row.card.hi);
    }
  }
  // Raw card text is the wire form of the text's first bytes.
  CardNumber raw;
  rawCardText(raw, "\x04\x03\x02\x01\x08\x07\x06\x05ignored");
  EXPECT_EQ(raw, (CardNumber{0x01020304, 0x05060708}));
}

}  // namespace
