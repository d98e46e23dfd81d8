/*
 * Builds the two kinds of reply a simulated controller sends: a command reply of variable length
 * and the fixed 649-byte search answer. Both start from one 28-byte header, after which code,
 * status and a big-endian length fill bytes 28 to 31 and the data begins at 32. The closing byte
 * sums everything from 28 up to itself, so it has to be written last.
 */
#include "AdminReplyFrame.h"

#include <algorithm>
#include <cstring>

#include "CommandFrameDecoder.h"

namespace tavoksim {
namespace {

void putLe32At(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void putBe32At(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

Bytes replyHeader(std::uint16_t device, std::uint16_t sequence) {
  Bytes out(16, 0xAA);
  out.insert(out.end(), 8, 0xFF);
  putBe16(out, device);
  out.push_back(static_cast<std::uint8_t>(sequence));
  out.push_back(static_cast<std::uint8_t>(sequence >> 8));
  return out;
}

}  // namespace

Bytes encodeReplyFrame(std::uint16_t device, std::uint16_t sequence, std::uint8_t code,
                       std::uint8_t status, const Bytes& data) {
  Bytes out = replyHeader(device, sequence);
  out.push_back(code);
  out.push_back(status);
  putBe16(out, static_cast<std::uint16_t>(data.size()));
  append(out, data);
  out.push_back(byteSum8(out.data() + 28, 4 + data.size()));
  return out;
}

Bytes encodeSearchAnswer(const SearchIdentity& id, std::uint16_t sequence) {
  Bytes out = replyHeader(0xFFFF, sequence);
  out.resize(kSearchAnswerSize, 0);
  out[28] = 0x03;
  out[29] = 1;
  // The 33 is the 32 bytes before the data plus the closing sum; that leaves 616 = 0x0268 data
  // bytes, sent as 02 68.
  out[30] = static_cast<std::uint8_t>((kSearchAnswerSize - 33) >> 8);
  out[31] = static_cast<std::uint8_t>(kSearchAnswerSize - 33);
  const std::size_t nameLength = std::min<std::size_t>(id.name.size(), 20);
  out[32] = static_cast<std::uint8_t>(nameLength);
  std::memcpy(out.data() + 33, id.name.data(), nameLength);
  for (int i = 0; i < 4; ++i) {
    const auto part = static_cast<std::uint8_t>(id.ip >> (24 - 8 * i));
    out[54 + i] = part;
    out[62 + i] = part;
    out[66 + i] = part;
  }
  out[58] = out[59] = out[60] = 255;
  out[70] = static_cast<std::uint8_t>(id.port >> 8);
  out[71] = static_cast<std::uint8_t>(id.port);
  out[75] = static_cast<std::uint8_t>(id.deviceNumber >> 8);
  out[77] = static_cast<std::uint8_t>(id.deviceNumber);
  if (!id.serial.empty()) {
    std::memcpy(out.data() + 84, id.serial.data(), std::min<std::size_t>(id.serial.size(), 16));
  } else {
    putBe32At(out, 84, id.serialWords[0]);
    putBe32At(out, 88, id.serialWords[1]);
  }
  out[132] = id.layoutFlags;
  out[147] = byteSum8(out.data() + 32, 115);
  // Just the two bits of 0x30 decide: 0x10 selects the higher offsets, while 0x00, 0x20 and 0x30
  // select the lower ones. The lower offsets fall inside the range summed into byte 223, so the
  // numbers must be in place before that sum.
  const bool newer = (id.layoutFlags & 0x30) == 0x10;
  putLe32At(out, newer ? 232 : 156, static_cast<std::uint32_t>(id.numbers[0]));
  putLe32At(out, newer ? 224 : 148, static_cast<std::uint32_t>(id.numbers[1]));
  putLe32At(out, newer ? 236 : 160, static_cast<std::uint32_t>(id.numbers[2]));
  out[222] = 0xEE;
  // Covers bytes 32 to 222, including the sum at 147 and the marker at 222, so both must be set
  // first.
  out[223] = byteSum8(out.data() + 32, 191);
  out[648] = byteSum8(out.data() + 28, 620);
  return out;
}

}  // namespace tavoksim
