#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "utility/codec/ByteOrder.h"

namespace tavok {

// The controller command frame:
//   0..15  preamble (0x55 sent, 0xAA in a reply)   16..23 0xFF
//   24..25 device number, big-endian               26..27 sequence, little-endian
//   28     command   29 status   30..31 data length N, big-endian
//   32..   N data bytes, then the 8-bit sum of bytes 28..31+N.
namespace frame {
constexpr std::size_t kHeaderSize = 28;
constexpr std::size_t kDeviceOffset = 24;
constexpr std::size_t kSequenceOffset = 26;
constexpr std::size_t kCommandOffset = 28;
constexpr std::size_t kStatusOffset = 29;
constexpr std::size_t kLengthOffset = 30;
constexpr std::size_t kDataOffset = 32;
constexpr std::size_t kOverhead = 33;  // header, command, status, length, checksum
constexpr uint16_t kAnyDevice = 0xFFFF;

// Sixteen 0x55 then twelve 0xFF: device 0xFFFF, sequence 0xFFFF.
void writeHeaderTemplate(uint8_t* frame);
}  // namespace frame

// The 8-bit sum of n bytes (0 for n == 0).
uint8_t byteSum8(const uint8_t* data, std::size_t n);

// Command sequence numbers: next() hands out the current number and
// advances it; the value after 65535 is 1, never 0. One indivisible step for
// all threads. Any thread.
class CommandSequence {
 public:
  explicit CommandSequence(uint16_t first = 1) : next_(first == 0 ? 1 : first) {}
  CommandSequence(const CommandSequence&) = delete;
  CommandSequence& operator=(const CommandSequence&) = delete;
  uint16_t next();

 private:
  std::atomic<uint16_t> next_;
};

// The process-wide sequence every frame of the service takes its number
// from; a test makes a CommandSequence of its own.
CommandSequence& processCommandSequence();
// processCommandSequence().next().
uint16_t nextCommandSequence();

// A frame of one of the fixed sizes. The constructor writes the header, the
// command, the device number, the next number of the sequence and the length
// field (always Size - 33); the data area starts zeroed and the builder
// fills it, then calls checksum().
template <std::size_t Size>
class CommandPacket {
  static_assert(Size >= frame::kOverhead);

 public:
  static constexpr std::size_t kSize = Size;
  static constexpr std::size_t kDataSize = Size - frame::kOverhead;

  CommandPacket(uint8_t command, uint16_t device,
                CommandSequence& sequence = processCommandSequence()) {
    bytes_.fill(0);
    frame::writeHeaderTemplate(bytes_.data());
    putBe16(bytes_.data() + frame::kDeviceOffset, device);
    putLe16(bytes_.data() + frame::kSequenceOffset, sequence.next());
    bytes_[frame::kCommandOffset] = command;
    putBe16(bytes_.data() + frame::kLengthOffset, uint16_t(kDataSize));
  }

  uint8_t* data() { return bytes_.data() + frame::kDataOffset; }
  // Copies at most kDataSize bytes to data offset `at`.
  void setData(std::size_t at, const void* source, std::size_t n) {
    if (at >= kDataSize) return;
    if (n > kDataSize - at) n = kDataSize - at;
    std::memcpy(data() + at, source, n);
  }
  // Sums bytes 28..Size-2 into the last byte and returns the sum.
  uint8_t checksum() {
    uint8_t sum = byteSum8(bytes_.data() + frame::kCommandOffset, Size - 1 - frame::kCommandOffset);
    bytes_[Size - 1] = sum;
    return sum;
  }

  const uint8_t* bytes() const { return bytes_.data(); }
  static constexpr std::size_t size() { return Size; }

 private:
  std::array<uint8_t, Size> bytes_;
};

// The ten sizes in use (see the builders of the administration commands and
// the service answers).
using CommandPacket33 = CommandPacket<33>;    // search, clear rights, get time, clear logs, restart
using CommandPacket36 = CommandPacket<36>;    // remote door opening, 0x52
using CommandPacket37 = CommandPacket<37>;    // record acknowledgement 0x4A
using CommandPacket40 = CommandPacket<40>;    // set time
using CommandPacket41 = CommandPacket<41>;    // delete / check rights
using CommandPacket49 = CommandPacket<49>;    // get rights
using CommandPacket57 = CommandPacket<57>;    // set rights (one rights entry)
using CommandPacket141 = CommandPacket<141>;  // text-to-speech
using CommandPacket537 = CommandPacket<537>;  // screen / LED display
using CommandPacket553 = CommandPacket<553>;  // text command 0x94

}  // namespace tavok
