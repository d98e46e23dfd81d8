#pragma once
#include <concepts>
#include <cstdint>

namespace tavok {

// Fixed-width integers read from and written to byte buffers in a given byte
// order. The caller guarantees that the bytes are there. Controller frames
// are big-endian but for a few little-endian fields (the record flag, rights
// records, card numbers, search-reply addresses); BMP headers, the spool and
// journal files and UTF-16 units are little-endian.
//
// These are the library's only byte-order readers and writers;
// scripts/check-byte-order.py fails the tests when a local one appears.
// The buffer may be of uint8_t, char or unsigned char.

template <class Byte>
concept OneByte = std::same_as<Byte, char> || std::same_as<Byte, unsigned char> ||
    std::same_as<Byte, signed char>;

template <OneByte Byte>
constexpr uint16_t be16(const Byte* p) {
  return uint16_t(uint8_t(p[0]) << 8 | uint8_t(p[1]));
}
template <OneByte Byte>
constexpr uint32_t be32(const Byte* p) {
  return uint32_t(uint8_t(p[0])) << 24 | uint32_t(uint8_t(p[1])) << 16 |
         uint32_t(uint8_t(p[2])) << 8 | uint8_t(p[3]);
}
template <OneByte Byte>
constexpr uint16_t le16(const Byte* p) {
  return uint16_t(uint8_t(p[1]) << 8 | uint8_t(p[0]));
}
template <OneByte Byte>
constexpr uint32_t le32(const Byte* p) {
  return uint32_t(uint8_t(p[3])) << 24 | uint32_t(uint8_t(p[2])) << 16 |
         uint32_t(uint8_t(p[1])) << 8 | uint8_t(p[0]);
}

template <OneByte Byte>
constexpr void putBe16(Byte* p, uint16_t v) {
  p[0] = Byte(uint8_t(v >> 8));
  p[1] = Byte(uint8_t(v));
}
template <OneByte Byte>
constexpr void putBe32(Byte* p, uint32_t v) {
  p[0] = Byte(uint8_t(v >> 24));
  p[1] = Byte(uint8_t(v >> 16));
  p[2] = Byte(uint8_t(v >> 8));
  p[3] = Byte(uint8_t(v));
}
template <OneByte Byte>
constexpr void putLe16(Byte* p, uint16_t v) {
  p[0] = Byte(uint8_t(v));
  p[1] = Byte(uint8_t(v >> 8));
}
template <OneByte Byte>
constexpr void putLe32(Byte* p, uint32_t v) {
  p[0] = Byte(uint8_t(v));
  p[1] = Byte(uint8_t(v >> 8));
  p[2] = Byte(uint8_t(v >> 16));
  p[3] = Byte(uint8_t(v >> 24));
}

}  // namespace tavok
