#include "sdk/cards/CardNumberCommand.h"

#include <array>
#include <cstdint>

#include "sdk/CallResultText.h"
#include "utility/codec/ByteOrder.h"
#include "utility/codec/Md5.h"
#include "utility/text/TextHelpers.h"
#include "utility/wire/CardNumber.h"

namespace tavok {

namespace {

// Only the first 20 characters of an identity text are read.
constexpr std::size_t kIdTextLimit = 20;

// Ten digits hold the largest 32-bit value, 4294967295, so the result is 20 characters for any
// input and the two words can be told apart.
std::string twoWords(uint32_t first, uint32_t second) {
  return formatString("%010u%010u", first, second);
}

std::string rawBytesNumber(const std::string& text) {
  CardNumber card;
  rawCardText(card, text);
  return twoWords(card.hi, card.lo);
}

std::string identityNumber(const std::string& text) {
  std::string digits = text.substr(0, kIdTextLimit);
  idTextToDigits(digits);
  CardNumber card;
  parseCardDigits(card, digits);
  // Zero padding keeps the halves in place: 12345678 and 12345 become "12345678000012345". The
  // check digit is computed from this text, not taken from the input.
  std::string number = formatString("%08u%09u", card.hi, card.lo);
  return number + idCheckDigit(number);
}

std::string digestNumber(const std::string& text) {
  Md5Context context;
  md5Init(context);
  md5Update(context, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  uint8_t digest[16];
  md5Final(context, digest);
  return twoWords(be32(digest), be32(digest + 4));
}

struct Conversion {
  int32_t mode;
  std::string (*convert)(const std::string& text);
};

// Each mode may appear once; the search takes the first row that matches.
constexpr std::array kConversions = {
    Conversion{8, rawBytesNumber},
    Conversion{18, identityNumber},
    Conversion{20, digestNumber},
};

}  // namespace

std::string convertCardNumber(const CommandParams& params) {
  int32_t mode = toInt(params.at(1));
  for (const Conversion& conversion : kConversions) {
    if (conversion.mode == mode) {
      return resultWithData(resultText::kSuccess, conversion.convert(params.at(0)));
    }
  }
  return resultText::kBadParameter;
}

}  // namespace tavok
