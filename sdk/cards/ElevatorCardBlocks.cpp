#include "sdk/cards/ElevatorCardBlocks.h"

#include "utility/codec/ByteOrder.h"

namespace tavok {

namespace {

constexpr int kHighestFloor = 128;
constexpr int kBlocksPerSector = 4;
// The reader writes blocks 0 to 127 only (four-block sectors).
constexpr int kBlockLimit = 128;
constexpr uint8_t kFlagBit = 0x04;

}  // namespace

CardBlock ElevatorCardHeader::encode() const {
  CardBlock b = {};
  putLe16(&b[0], validFromDate);
  putLe16(&b[2], validFromTime);
  putLe16(&b[4], validUntilDate);
  putLe16(&b[6], validUntilTime);
  b[8] = option8;
  b[9] = option9;
  putLe16(&b[10], option7);
  b[12] = flag ? kFlagBit : 0;
  b[13] = option6;
  putBe16(&b[14], checksum);
  return b;
}

uint16_t cardBlockChecksum(const CardBlock& header, uint16_t seed) {
  uint8_t sum[2];  // hi, lo
  putBe16(sum, seed);
  for (int i = 0; i < 14; ++i) {
    if (i % 2 == 0) {
      sum[0] = uint8_t(sum[0] + header[i]);
    } else {
      sum[1] ^= header[i];
    }
  }
  return be16(sum);
}

uint8_t unitKey(int unit) { return uint8_t((unit >> 8) & 0xFF); }

void UnitFloorBitmap::setFloor(int floor) {
  if (floor < 1 || floor > kHighestFloor) return;
  // Floor 10 sets bit 1 of byte 1.
  bytes[(floor - 1) / 8] |= uint8_t(1u << ((floor - 1) % 8));
}

int floorSlotBlock(int startBlock, int slot) {
  int block = startBlock;
  // From block 32, slot 3 goes 33, 34, then 35, a trailer, and so ends on 36.
  for (int step = 0; step < slot; ++step) {
    ++block;
    if (block % kBlocksPerSector == kBlocksPerSector - 1) ++block;
  }
  return block;
}

// Checking the last slot covers the earlier ones, since block numbers only grow. The highest start
// that passes is 105, whose slot 15 is block 125.
bool isUsableStartBlock(int startBlock) {
  return startBlock >= 1 && startBlock % kBlocksPerSector <= 1 &&
         floorSlotBlock(startBlock, FloorDirectory::kLastSlot) < kBlockLimit;
}

}  // namespace tavok
