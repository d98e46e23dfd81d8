#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace tavok {

// The older controller frame generation: 0x55 0xAA alternating (16 bytes),
// sixteen 0xFF, the command at 32, then the data. No device, sequence,
// length or checksum. It only ever goes out as a datagram to the
// controller's administration port.
class LegacyCommandPacket {
 public:
  static constexpr std::size_t kHeaderSize = 33;
  static constexpr std::size_t kMaxData = 2;

  LegacyCommandPacket(uint8_t command, std::size_t dataSize);

  // 0x10 open door: open time in 10-ms units, big-endian at 33-34 (35 bytes).
  static LegacyCommandPacket openDoor(uint16_t units10ms);
  // 0x44 acknowledge, no data (33 bytes).
  static LegacyCommandPacket acknowledge();
  // 0x1A mode switch: the work mode at 33 (34 bytes).
  static LegacyCommandPacket modeSwitch(uint8_t mode);

  uint8_t* data() { return bytes_.data() + kHeaderSize; }
  const uint8_t* bytes() const { return bytes_.data(); }
  std::size_t size() const { return size_; }

 private:
  std::array<uint8_t, kHeaderSize + kMaxData> bytes_{};
  std::size_t size_;
};

}  // namespace tavok
