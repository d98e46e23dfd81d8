#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavok {

// An 8-byte card number: two unsigned 32-bit halves. In wire and file
// formats hi is bytes 0-3 and lo bytes 4-7, each little-endian. Which form
// it holds (plain number, packed 18-character identity number, 20-digit
// number, raw text) follows from hi and from a halves flag its holder keeps.
struct CardNumber {
  static constexpr std::size_t kWireSize = 8;

  uint32_t hi = 0;
  uint32_t lo = 0;
  bool operator==(const CardNumber&) const = default;

  // The wire form. Each needs kWireSize bytes.
  void toWire(uint8_t* out) const;
  static CardNumber fromWire(const uint8_t* in);
  // Both halves through scrambleCardWord with the card key; key 0 means no
  // card key and leaves the number as it is.
  CardNumber scrambled(uint32_t key) const;
};

// hi != 0: "%08u%09u" plus its check character when that is 17 characters,
// else "%010u%010u". hi == 0: "%03d,%05d" (facility, number) with
// force3Byte, else "%010u" of lo.
std::string cardNumberText(const CardNumber& card, bool force3Byte);

// 20 characters: two 10-digit halves; any other length: characters 1-8 and
// 9-17 (the 18th, the check character, ignored). Missing characters count as
// absent; each half saturates at 4294967295.
void parseCardDigits(CardNumber& card, const std::string& text);
// Up to the first 8 bytes of the text in memory order (bytes 0-3 -> hi,
// 4-7 -> lo); shorter texts leave the rest zero.
void rawCardText(CardNumber& card, const std::string& text);
// An ASCII letter or a byte above 127 anywhere in the text.
bool hasAlphaOrHigh(const std::string& text);
// Numeric card text: "fff,nnnnn" -> fff << 16 | nnnnn (0xFFFFFFFF for a bad
// comma form); with flag24 the decimal value masked to 24 bits; with hex an
// 8-character hexadecimal text (byte-reversed with reversed); else the
// decimal value (0 for an empty or non-numeric text).
uint32_t parseCardText(const std::string& text, bool flag24, bool hex, bool reversed);

// The rule every builder of a CardNumber from a text follows: 18 or 20
// characters -> parseCardDigits; letters or high bytes -> rawCardText (and
// *rawForm set); else hi 0 and lo = parseCardText(text, flag24, no hex).
CardNumber cardNumberFromText(const std::string& text, bool flag24, bool* rawForm = nullptr);

// Turns an identity-document number with letters into at most 17 digits:
// a digit stays, an ASCII letter c becomes the two digits of (c - 30) % 100
// (only the first when it would be the 17th digit), anything else is
// dropped. Returns the new length.
std::size_t idTextToDigits(std::string& text);
// The check character ("10X98765432") over the first 17 characters; a
// non-digit or a missing position counts 0.
char idCheckDigit(const std::string& text);

// Keyed scrambler for card words in rights entries: nibble substitution,
// xor with the key, rotation left by key % 32.
uint32_t scrambleCardWord(uint32_t value, uint32_t key);
// The substitution table, exposed for the tests' inverse.
const uint8_t* cardScrambleTable();

// List key of a card text: mode 0 unchanged; 1 "%010u" of the byte-reversed
// decimal value; other modes the last 10 characters of "0000000000" + text.
std::string normalizeCardText(const std::string& text, int mode);

}  // namespace tavok
