#include "utility/wire/LegacyCommandPacket.h"

#include <cstring>

#include "utility/codec/ByteOrder.h"

namespace tavok {

// Data sizes above 2 are cut to what the buffer holds; data bytes stay 0 until written.
LegacyCommandPacket::LegacyCommandPacket(uint8_t command, std::size_t dataSize)
    : size_(kHeaderSize + (dataSize > kMaxData ? kMaxData : dataSize)) {
  for (std::size_t i = 0; i < 16; ++i) bytes_[i] = (i % 2 == 0) ? 0x55 : 0xAA;
  std::memset(bytes_.data() + 16, 0xFF, 16);
  bytes_[32] = command;
}

LegacyCommandPacket LegacyCommandPacket::openDoor(uint16_t units10ms) {
  LegacyCommandPacket packet(0x10, 2);
  putBe16(packet.data(), units10ms);
  return packet;
}

LegacyCommandPacket LegacyCommandPacket::acknowledge() { return LegacyCommandPacket(0x44, 0); }

LegacyCommandPacket LegacyCommandPacket::modeSwitch(uint8_t mode) {
  LegacyCommandPacket packet(0x1A, 1);
  packet.data()[0] = mode;
  return packet;
}

}  // namespace tavok
