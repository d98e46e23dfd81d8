// Byte buffers and the integer layouts the controller wire uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavoksim {

using Bytes = std::vector<std::uint8_t>;

// High byte first: 0x1234 is appended as 12 34.
inline void putBe16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

inline void putBe32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Low byte first: 0x01020304 is appended as 04 03 02 01.
inline void putLe32(Bytes& out, std::uint32_t v) {
  for (int shift = 0; shift <= 24; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The readers check no length; the caller must have two bytes, or four for the 32-bit ones, at p.
inline std::uint16_t getBe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
inline std::uint16_t getLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}
inline std::uint32_t getBe32(const std::uint8_t* p) {
  // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
  // fit a signed int.
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline std::uint32_t getLe32(const std::uint8_t* p) {
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

inline void append(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}
// The two buffers must be different objects, because insert may not take a range from its own
// vector.
inline void append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}

inline Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string toText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A unit as it travels over TCP to the service: a 4-byte big-endian length,
// then the unit.
inline Bytes withLengthPrefix(const Bytes& unit) {
  Bytes out;
  out.reserve(unit.size() + 4);
  // The length leaves out its own four bytes: a 5-byte unit starts with 00 00 00 05.
  putBe32(out, static_cast<std::uint32_t>(unit.size()));
  append(out, unit);
  return out;
}

}  // namespace tavoksim
