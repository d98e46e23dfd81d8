#include "utility/wire/AnswerFrames.h"

#include <cstring>

#include "utility/codec/ByteOrder.h"

namespace tavok {

namespace answer {
namespace {

// Header template, command, status 0 and the length field; returns the
// offset of the data.
void writeTemplateHead(uint8_t* out, uint8_t command, uint16_t dataLength) {
  frame::writeHeaderTemplate(out);
  out[frame::kCommandOffset] = command;
  out[frame::kStatusOffset] = 0;
  putBe16(out + frame::kLengthOffset, dataLength);
}

// Checksum of bytes 28 .. end of data, stored behind the data.
void writeTemplateSum(uint8_t* out, std::size_t dataLength) {
  // With 7 data bytes, end is 39: bytes 28 to 38 are summed and the sum lands in byte 39, the last
  // of a 40-byte frame.
  std::size_t end = frame::kDataOffset + dataLength;
  out[end] = byteSum8(out + frame::kCommandOffset, end - frame::kCommandOffset);
}

template <std::size_t Size>
std::array<uint8_t, Size> templateFrame(uint8_t command, const uint8_t* data) {
  // The frame size fixes the data length, so data must point to n readable bytes. At size 33 n is
  // 0 and the pointer is not touched, which permits nullptr.
  constexpr std::size_t n = Size - frame::kOverhead;
  std::array<uint8_t, Size> out{};
  writeTemplateHead(out.data(), command, uint16_t(n));
  if (n > 0) std::memcpy(out.data() + frame::kDataOffset, data, n);
  writeTemplateSum(out.data(), n);
  return out;
}

}  // namespace

std::array<uint8_t, 40> setTimeFrame(const uint8_t* bcd7) { return templateFrame<40>(0x26, bcd7); }

uint16_t openTimeUnits(int32_t openMs) {
  // Division drops the remainder: 3000 ms gives 300 units, 15 ms gives 1.
  int32_t units = openMs / 10;
  if (units < 0) return 0;
  if (units > 0xFFFF) return 0xFFFF;
  return uint16_t(units);
}

std::array<uint8_t, 36> openDoorFrame(uint8_t doorIndex, int32_t openMs) {
  uint8_t data[3] = {uint8_t(doorIndex + 1)};
  putBe16(data + 1, openTimeUnits(openMs));
  return templateFrame<36>(0x10, data);
}

std::size_t messageReplyFrame(uint8_t* out, uint32_t recordFlag, const uint8_t* data, std::size_t n,
                              uint8_t command) {
  if (n > kMaxMessageReplyData) return 0;
  std::size_t dataLength = 4 + n;
  std::memset(out, 0, frame::kOverhead + dataLength);
  writeTemplateHead(out, command, uint16_t(dataLength));
  putLe32(out + frame::kDataOffset, recordFlag);
  if (n > 0) std::memcpy(out + frame::kDataOffset + 4, data, n);
  writeTemplateSum(out, dataLength);
  return frame::kOverhead + dataLength;
}

std::array<uint8_t, 33> connectionCheckReplyFrame() { return templateFrame<33>(0x70, nullptr); }

CommandPacket553 textCommandFrame(const std::string& text, CommandSequence& sequence) {
  CommandPacket553 packet(0x94, frame::kAnyDevice, sequence);
  std::size_t n = text.size() < kTextCommandTextSize ? text.size() : kTextCommandTextSize;
  packet.setData(8, text.data(), n);
  packet.checksum();
  return packet;
}

CommandPacket37 recordAckFrame(uint32_t recordFlag, CommandSequence& sequence) {
  CommandPacket37 packet(0x4A, frame::kAnyDevice, sequence);
  putLe32(packet.data(), recordFlag);
  packet.checksum();
  return packet;
}

}  // namespace answer

}  // namespace tavok
