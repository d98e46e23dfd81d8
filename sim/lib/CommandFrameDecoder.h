// Reads the command frames the service sends to a controller: the current
// form (sixteen 0x55, twelve header bytes, command, status, big-endian
// length, data, 8-bit sum) and the older form (0x55 0xAA eight times,
// sixteen 0xFF, command, data).
#pragma once

#include <optional>

#include "WireBytes.h"

namespace tavoksim {

enum class FrameForm { Current, Legacy };

inline constexpr std::size_t kCommandHeader = 32;    // bytes before the data
inline constexpr std::size_t kCommandOverhead = 33;  // header and checksum

struct CommandFrame {
  FrameForm form = FrameForm::Current;
  bool reply = false;          // 0xAA preamble: a controller's reply
  std::uint16_t device = 0;    // big-endian at 24
  std::uint16_t sequence = 0;  // little-endian at 26
  std::uint8_t command = 0;
  std::uint8_t status = 0;
  std::uint16_t length = 0;  // the length field
  Bytes data;
  bool checksumOk = true;  // always true for the older form

  // The record flag that 0x44, 0x4A, 0x56 and 0x58 echo (data 0 to 3,
  // little-endian); 0 when the data are shorter.
  std::uint32_t recordFlag() const;
  // The text of a 0x94 text command (data 8 to 507, up to the first zero).
  std::string commandText() const;
};

// The 8-bit sum of bytes.
std::uint8_t byteSum8(const std::uint8_t* p, std::size_t n);

// Size of the current-form frame at the start of p: nullopt when p does not
// start like one, 0 when more bytes are needed to tell.
std::optional<std::size_t> commandFrameLength(const std::uint8_t* p, std::size_t n);

// Decodes one whole frame (a datagram, or a unit cut by commandFrameLength).
std::optional<CommandFrame> decodeCommandFrame(const std::uint8_t* p, std::size_t n);
inline std::optional<CommandFrame> decodeCommandFrame(const Bytes& b) {
  return decodeCommandFrame(b.data(), b.size());
}

// One line for people: command, status, length and what the data say.
std::string describeCommandFrame(const CommandFrame& frame);

}  // namespace tavoksim
