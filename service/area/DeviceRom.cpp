/*
 * Builds and patches the 192-byte configuration block and the search answer that carries it. A
 * block starts as the built-in table or as one received for storing; searchReply then copies it
 * into an answer and changes only the copy, so the kept block stays as it was. Sums come last
 * there, the block's two before the answer's, since each covers bytes written earlier.
 */
#include "service/area/DeviceRom.h"

#include <cstring>

#include "service/area/AreaAnswer.h"
#include "utility/codec/ByteOrder.h"
#include "utility/net/AddressHelpers.h"
#include "utility/wire/CommandPacket.h"

namespace tavok {

namespace {

constexpr std::size_t kAddress = 22;
constexpr std::size_t kMask = 26;
constexpr std::size_t kAddressCopies[] = {30, 34, 158};
constexpr std::size_t kLayoutFlags = 100;
constexpr uint8_t kNewerLayout = 0x10;
constexpr uint8_t kOlderLayoutBit = 0x20;
constexpr std::size_t kFirstSum = 115;
constexpr std::size_t kMarker = 190;
constexpr std::size_t kSecondSum = 191;
constexpr uint8_t kMarkerValue = 0xEE;
constexpr std::size_t kBlockInReply = 32;
constexpr std::size_t kRightModeInReply = 628;

// The listed bytes of the built-in block; every other byte is 0.
struct RomBytes {
  std::size_t offset;
  std::vector<uint8_t> bytes;
};

const std::vector<RomBytes>& defaultRomBytes() {
  static const std::vector<RomBytes> table = {
      {0, {0x0A}},
      {16, {0x00, 0xAB, 0xCC, 0x65, 0xFF, 0xFE}},
      {22, {0x7F, 0x00, 0x00, 0x01}},
      {30, {0x7F, 0x00, 0x00, 0x01}},
      {34, {0x7F, 0x00, 0x00, 0x01}},
      {38, {0xC3, 0x50}},
      {40, {0xC3, 0x50}},
      {42, {0x01, 0xFF, 0x01, 0xFE}},
      {46, std::vector<uint8_t>(14, 0xFF)},
      {105, {0x3C}},
      {107, {0x05, 0x76, 0x39, 0x39, 0x39, 0x39}},
      {190, {kMarkerValue}},
  };
  return table;
}

// Offset 22 is the source, so it must hold the address before this runs.
void copyAddress(uint8_t* block) {
  for (std::size_t at : kAddressCopies) std::memcpy(block + at, block + kAddress, 4);
}

}  // namespace

DeviceRom defaultDeviceRom() {
  DeviceRom block{};
  for (const RomBytes& entry : defaultRomBytes())
    std::memcpy(block.data() + entry.offset, entry.bytes.data(), entry.bytes.size());
  static const char kName[] = "区域服务器";  // 10 bytes in GBK
  // The terminating zero is left out; the 10 bytes match the length in byte 0.
  std::memcpy(block.data() + 1, kName, sizeof kName - 1);
  setRomChecksums(block.data());
  return block;
}

// The order matters: byte 115 lies inside the range of the second sum.
void setRomChecksums(uint8_t* block) {
  block[kFirstSum] = byteSum8(block, kFirstSum);
  block[kSecondSum] = byteSum8(block, kSecondSum);
}

void setSearchReplyChecksum(uint8_t* answer) {
  answer[kSearchReplySize - 1] =
      byteSum8(answer + frame::kCommandOffset, kSearchReplySize - 1 - frame::kCommandOffset);
}

std::vector<uint8_t> searchReply(const DeviceRom& rom, const std::string& address,
                                 int32_t rightMode) {
  std::vector<uint8_t> answer =
      areaCommandAnswer(kAreaSearchAnswer, nullptr, kSearchReplySize - frame::kOverhead);
  uint8_t* block = answer.data() + kBlockInReply;
  std::memcpy(block, rom.data(), kDeviceRomSize);
  putLe32(answer.data() + kRightModeInReply, static_cast<uint32_t>(rightMode));
  // Without an address the block's own bytes at 22, 30, 34 and 158 go out unchanged.
  if (!address.empty()) {
    putBe32(block + kAddress, ipToUint(address));
    copyAddress(block);
  }
  block[kMask] = block[kMask + 1] = block[kMask + 2] = 0xFF;
  block[kMask + 3] = 0;
  // Clears one layout bit and sets the other, leaving the rest: 0x21 becomes 0x11.
  block[kLayoutFlags] =
      static_cast<uint8_t>((block[kLayoutFlags] & ~kOlderLayoutBit) | kNewerLayout);
  block[kMarker] = kMarkerValue;
  setRomChecksums(block);
  setSearchReplyChecksum(answer.data());
  return answer;
}

// requestBlock must have 192 readable bytes. The sums stay as received; searchReply recomputes
// them in its copy, and also replaces the 0xFF bytes at the mask.
DeviceRom storedDeviceRom(const uint8_t* requestBlock) {
  DeviceRom block;
  std::memcpy(block.data(), requestBlock, kDeviceRomSize);
  copyAddress(block.data());
  std::memset(block.data() + kMask, 0xFF, 4);
  return block;
}

}  // namespace tavok
