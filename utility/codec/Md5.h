#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavok {

// MD5 (RFC 1321). One context per digest, on the caller's stack.
struct Md5Context {
  uint32_t state[4];
  uint32_t count[2];  // bits processed, low word first
  uint8_t buffer[64];
};

void md5Init(Md5Context& context);
void md5Update(Md5Context& context, const uint8_t* data, std::size_t length);
void md5Final(Md5Context& context, uint8_t digest[16]);

// MD5 of the bytes as 32 lowercase hexadecimal digits; any length, 0 too.
std::string md5Hex(const void* data, std::size_t length);
std::string md5Hex(const std::string& data);

}  // namespace tavok
