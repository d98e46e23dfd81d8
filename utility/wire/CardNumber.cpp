#include "utility/wire/CardNumber.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utility/codec/ByteOrder.h"
#include "utility/text/TextHelpers.h"

namespace tavok {

namespace {

// The scrambler's nibble substitution. Controllers that use a card key hold
// the same table.
constexpr std::array<uint8_t, 16> kScramble = {0x7, 0xC, 0x1, 0xE, 0x4, 0xA, 0xF, 0x2,
                                               0x9, 0x0, 0xD, 0x6, 0xB, 0x3, 0x8, 0x5};

// Sixteen entries can set all sixteen bits only if none repeats. That keeps the substitution
// reversible; with a repeated entry two different cards could scramble to the same word.
constexpr bool isPermutation(const std::array<uint8_t, 16>& table) {
  unsigned seen = 0;
  for (uint8_t v : table) {
    if (v > 15) return false;
    seen |= 1u << v;
  }
  return seen == 0xFFFF;
}
static_assert(isPermutation(kScramble), "the card scramble table must be a permutation");

std::string format(const char* fmt, uint32_t a, uint32_t b) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, fmt, a, b);
  return buffer;
}

std::string slice(const std::string& text, std::size_t from, std::size_t count) {
  // substr throws when the start lies beyond the end, so a short text yields an empty slice
  // instead.
  if (from >= text.size()) return {};
  return text.substr(from, count);
}

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Leading signed decimal number of text from pos (blanks skipped), clamped
// to 32 bits; ok false when there are no digits.
int32_t leadingInt(const std::string& text, bool& ok) {
  const char* start = text.c_str();
  char* end = nullptr;
  long long v = std::strtoll(start, &end, 10);
  // Without digits strtoll leaves end at the start, which tells a missing number from a real 0.
  ok = end != start;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

void CardNumber::toWire(uint8_t* out) const {
  putLe32(out, hi);
  putLe32(out + 4, lo);
}

CardNumber CardNumber::fromWire(const uint8_t* in) { return CardNumber{le32(in), le32(in + 4)}; }

CardNumber CardNumber::scrambled(uint32_t key) const {
  if (key == 0) return *this;
  return CardNumber{scrambleCardWord(hi, key), scrambleCardWord(lo, key)};
}

std::string cardNumberText(const CardNumber& card, bool force3Byte) {
  if (card.hi != 0) {
    // Seventeen characters result only when hi has at most 8 digits and lo at most 9. A hi of
    // 100000000 overflows its column, so both halves are printed with ten digits, the form
    // parseCardDigits splits at 10.
    std::string text = format("%08u%09u", card.hi, card.lo);
    if (text.size() == 17) return text + idCheckDigit(text);
    return format("%010u%010u", card.hi, card.lo);
  }
  // Only the low 24 bits are shown: 0x0A1234 becomes "010,04660".
  if (force3Byte) return format("%03u,%05u", (card.lo >> 16) & 0xFF, card.lo & 0xFFFF);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%010u", card.lo);
  return buffer;
}

void parseCardDigits(CardNumber& card, const std::string& text) {
  if (text.size() == 20) {
    card.hi = toUlong(text.substr(0, 10));
    card.lo = toUlong(text.substr(10, 10));
    return;
  }
  card.hi = toUlong(slice(text, 0, 8));
  card.lo = toUlong(slice(text, 8, 9));
}

void rawCardText(CardNumber& card, const std::string& text) {
  uint8_t bytes[CardNumber::kWireSize] = {};
  std::memcpy(bytes, text.data(), std::min(text.size(), CardNumber::kWireSize));
  card = CardNumber::fromWire(bytes);
}

bool hasAlphaOrHigh(const std::string& text) {
  for (unsigned char c : text)
    if (isAsciiLetter(c) || c > 127) return true;
  return false;
}

uint32_t parseCardText(const std::string& text, bool flag24, bool hex, bool reversed) {
  std::size_t comma = text.find(',');
  if (comma != std::string::npos) {
    // The comma must follow exactly three characters. "012,345" gives 12 * 65536 + 345 = 786777; a
    // facility without digits gives 0, while a missing number counts as 0.
    if (text.size() < 4 || comma != 3) return 0xFFFFFFFF;
    bool ok = false;
    uint32_t facility = static_cast<uint32_t>(leadingInt(text.substr(0, 3), ok));
    if (!ok) return 0;
    uint32_t number = static_cast<uint32_t>(leadingInt(text.substr(4), ok));
    if (!ok) number = 0;
    return (facility << 16) + number;
  }
  // Reached only without a comma, so flag24 has no effect on the facility form.
  if (flag24) return toUlong(text) & 0xFFFFFF;
  if (text.size() == 8 && hex) {
    uint32_t value = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
    // "01020304" is 0x01020304, or 0x04030201 when reversed.
    return reversed ? __builtin_bswap32(value) : value;
  }
  return toUlong(text);
}

CardNumber cardNumberFromText(const std::string& text, bool flag24, bool* rawForm) {
  CardNumber card;
  if (rawForm) *rawForm = false;
  // Length is tested before letters, because an 18-character identity number may end in X and
  // would otherwise be stored as raw text.
  if (text.size() == 18 || text.size() == 20) {
    parseCardDigits(card, text);
  } else if (hasAlphaOrHigh(text)) {
    rawCardText(card, text);
    if (rawForm) *rawForm = true;
  } else {
    card.lo = parseCardText(text, flag24, false, false);
  }
  return card;
}

std::size_t idTextToDigits(std::string& text) {
  std::string digits;
  for (unsigned char c : text) {
    if (digits.size() >= 17) break;
    if (isDigit(c)) {
      digits.push_back(static_cast<char>(c));
    } else if (isAsciiLetter(c)) {
      // A gives 65 - 30 = 35 and so the digits 35; X gives 58. As the 17th digit, A would add only
      // the 3.
      unsigned code = (c - 30u) % 100u;
      digits.push_back(static_cast<char>('0' + code / 10));
      if (digits.size() < 17) digits.push_back(static_cast<char>('0' + code % 10));
    }
  }
  text = digits;
  return text.size();
}

char idCheckDigit(const std::string& text) {
  static constexpr int kWeights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
  int sum = 0;
  for (std::size_t i = 0; i < 17 && i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (isDigit(c)) sum += (c - '0') * kWeights[i];
  }
  // The weighted sum modulo 11 selects the character: the text "1" sums to 7 and yields 5, an
  // empty text sums to 0 and yields 1.
  return "10X98765432"[sum % 11];
}

uint32_t scrambleCardWord(uint32_t value, uint32_t key) {
  uint32_t substituted = 0;
  for (int shift = 28; shift >= 0; shift -= 4)
    substituted |= uint32_t(kScramble[(value >> shift) & 0xF]) << shift;
  // To undo this, rotate right by key % 32, xor with the key, then apply the inverse table, in
  // that order. A key of 40 rotates by 8.
  return std::rotl(substituted ^ key, static_cast<int>(key % 32));
}

const uint8_t* cardScrambleTable() { return kScramble.data(); }

std::string normalizeCardText(const std::string& text, int mode) {
  if (mode == 0) return text;
  if (mode == 1) {
    char buffer[16];
    // "1" becomes 0x01000000 and so "0016777216".
    std::snprintf(buffer, sizeof buffer, "%010u", __builtin_bswap32(toUlong(text)));
    return buffer;
  }
  return rightText("0000000000" + text, 10);
}

}  // namespace tavok
