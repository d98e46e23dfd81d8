/*
 * Encodes bytes three at a time into four characters, with a sizing call when no output is given.
 */
#include "utility/codec/Base64.h"

namespace tavok {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

int64_t base64Encode(const uint8_t* data, int64_t length, char* out) {
  if (!data || length < 0) return -1;
  int64_t encoded = (length + 2) / 3 * 4;
  if (!out) return encoded;
  char* at = out;
  int64_t i = 0;
  // Stops before an incomplete group, so no byte past the input is read.
  for (; i + 2 < length; i += 3) {
    uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    *at++ = kAlphabet[v >> 18];
    *at++ = kAlphabet[(v >> 12) & 63];
    *at++ = kAlphabet[(v >> 6) & 63];
    *at++ = kAlphabet[v & 63];
  }
  int64_t rest = length - i;
  if (rest > 0) {
    // Absent bytes count as zero bits. The single byte 0x4D gives indexes 19 and 16, then fill:
    // "TQ==".
    uint32_t v = uint32_t(data[i]) << 16 | (rest == 2 ? uint32_t(data[i + 1]) << 8 : 0);
    *at++ = kAlphabet[v >> 18];
    *at++ = kAlphabet[(v >> 12) & 63];
    *at++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *at++ = '=';
  }
  *at = '\0';
  return encoded;
}

}  // namespace tavok
