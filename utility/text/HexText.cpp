#include "utility/text/HexText.h"

#include <cctype>
#include <cstring>

namespace tavok {

namespace {

uint8_t nibble(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  return static_cast<uint8_t>(std::tolower(static_cast<unsigned char>(c)) - 87);
}

}  // namespace

std::string bytesToHexLower(const uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return text;
}

int32_t hexToBytes(uint8_t* out, const char* hex) {
  std::size_t length = hex ? std::strlen(hex) : 0;
  if (length % 2 != 0) return -1;
  std::size_t count = length / 2;
  if (count > 0) std::memset(out, 0, count);
  for (std::size_t i = 0; i < count; ++i)
    out[i] = static_cast<uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  return static_cast<int32_t>(count);
}

}  // namespace tavok
