// The controller's side of administration replies: the reply frame (sixteen
// 0xAA, eight 0xFF, device, sequence, code, status, length, data, sum) and
// the 649-byte device-search answer.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "WireBytes.h"

namespace tavoksim {

// A reply frame; the sequence is little-endian as the command carried it.
Bytes encodeReplyFrame(std::uint16_t device, std::uint16_t sequence, std::uint8_t code,
                       std::uint8_t status, const Bytes& data);

// What a controller tells about itself in its search answer.
struct SearchIdentity {
  std::string name = "SIM";  // GBK, at most 20 bytes
  std::uint16_t deviceNumber = 1;
  std::uint32_t ip = 0x7F000002;  // host order
  std::uint16_t port = 65534;
  std::string serial;  // 16 digits; empty: the two words below
  std::array<std::uint32_t, 2> serialWords{12345678, 87654321};
  std::uint8_t layoutFlags = 0x10;  // 0x10: the newer number layout
  std::array<std::int32_t, 3> numbers{1, 2, 3};
};

inline constexpr std::size_t kSearchAnswerSize = 649;

// The search answer to a search frame with that sequence number.
Bytes encodeSearchAnswer(const SearchIdentity& identity, std::uint16_t sequence);

}  // namespace tavoksim
