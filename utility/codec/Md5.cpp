/*
 * Computes MD5 digests, either piece by piece through a context or in one call that returns
 * hexadecimal text. A context goes through md5Init, any number of md5Update calls and one
 * md5Final. Updates gather bytes in the 64-byte buffer, and each full block is mixed into the four
 * state words; the bit count also tells how full the buffer is. The final step feeds padding and
 * the message length through the same update path, so the last block is handled like the others.
 */
#include "utility/codec/Md5.h"

#include <cstring>
#include <vector>

#include "utility/codec/ByteOrder.h"
#include "utility/text/HexText.h"

namespace tavok {

namespace {

// The first byte is 0x80 and the rest are zero. 64 bytes cover the longest padding md5Final asks
// for.
constexpr uint8_t kPadding[64] = {0x80};

// Per-round shift amounts and the sine-derived constants of RFC 1321.
constexpr uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n must be 1 to 31, as a shift by 32 is undefined; the table's shifts run from 4 to 23.
uint32_t rotateLeft(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

void transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = le32(block + i * 4);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // Each group of 16 steps has its own mixing function and its own order of the message words:
  // step 17 takes word (5 * 17 + 1) % 16 = 6, step 33 word 8, step 50 word 14.
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (b & d) | (c & ~d);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    uint32_t next = d;
    d = c;
    c = b;
    b = b + rotateLeft(a + f + kSine[i] + m[g], kShift[i]);
    a = next;
  }
  // Adding to the old state, not replacing it, chains each block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void md5Init(Md5Context& context) {
  context.state[0] = 0x67452301;
  context.state[1] = 0xefcdab89;
  context.state[2] = 0x98badcfe;
  context.state[3] = 0x10325476;
  context.count[0] = context.count[1] = 0;
  std::memset(context.buffer, 0, sizeof context.buffer);
}

void md5Update(Md5Context& context, const uint8_t* data, std::size_t length) {
  // Bits / 8 modulo 64 is the number of bytes waiting in the buffer. It must be taken before the
  // count is raised.
  std::size_t index = (context.count[0] >> 3) & 0x3f;
  uint64_t bits = (uint64_t(context.count[1]) << 32 | context.count[0]) + uint64_t(length) * 8;
  context.count[0] = static_cast<uint32_t>(bits);
  context.count[1] = static_cast<uint32_t>(bits >> 32);
  std::size_t room = 64 - index;
  std::size_t i = 0;
  // With 10 bytes waiting and 130 new ones, 54 complete the first block, the next 64 are hashed
  // straight from data, and the last 12 go to the start of the buffer. With fewer bytes than room,
  // they are only appended.
  if (length >= room) {
    std::memcpy(context.buffer + index, data, room);
    transform(context.state, context.buffer);
    for (i = room; i + 63 < length; i += 64) transform(context.state, data + i);
    index = 0;
  }
  if (length > i) std::memcpy(context.buffer + index, data + i, length - i);
}

void md5Final(Md5Context& context, uint8_t digest[16]) {
  uint8_t bits[8];
  // The length is saved first, because the padding goes through md5Update and would be counted
  // too.
  putLe32(bits, context.count[0]);
  putLe32(bits + 4, context.count[1]);
  std::size_t index = (context.count[0] >> 3) & 0x3f;
  // Pads to 56 modulo 64, leaving 8 bytes for the length, with at least one byte: index 55 adds 1,
  // index 56 adds 64 and so runs into another block.
  std::size_t padLength = index < 56 ? 56 - index : 120 - index;
  md5Update(context, kPadding, padLength);
  md5Update(context, bits, 8);
  for (int i = 0; i < 4; ++i) putLe32(digest + i * 4, context.state[i]);
  // The wiped context needs md5Init before it can serve another digest.
  std::memset(&context, 0, sizeof context);
}

std::string md5Hex(const void* data, std::size_t length) {
  // The input is copied before hashing, so a caller's buffer is only read.
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // Null data counts as empty, whatever length says.
  std::vector<uint8_t> copy(bytes, bytes + (bytes ? length : 0));
  Md5Context context;
  md5Init(context);
  md5Update(context, copy.data(), copy.size());
  uint8_t digest[16];
  md5Final(context, digest);
  return bytesToHexLower(digest, sizeof digest);
}

std::string md5Hex(const std::string& data) { return md5Hex(data.data(), data.size()); }

}  // namespace tavok
