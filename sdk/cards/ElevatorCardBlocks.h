#pragma once
#include <array>
#include <cstdint>

#include "utility/codec/PackedDateTime.h"

namespace tavok {

// The blocks of an elevator access card (16 bytes each, multi-byte values
// little-endian). The elevator readers read this layout; it does not change.
using CardBlock = std::array<uint8_t, 16>;

// The card's validity and option values (block S + 1).
struct ElevatorCardHeader {
  PackedDate validFromDate = 0;   // bytes 0-1
  PackedTime validFromTime = 0;   // bytes 2-3
  PackedDate validUntilDate = 0;  // bytes 4-5
  PackedTime validUntilTime = 0;  // bytes 6-7
  uint8_t option8 = 0;            // byte 8, from field [8]
  uint8_t option9 = 0;            // byte 9, from field [9]
  uint16_t option7 = 0;           // bytes 10-11, from field [7]
  bool flag = false;              // byte 12 bit 2, from field [10]
  uint8_t option6 = 0;            // byte 13, from field [6]
  uint16_t checksum = 0;          // byte 14 high, byte 15 low

  CardBlock encode() const;
};

// hi = seed bits 8-15, lo = bits 0-7; each even byte of header bytes 0-13
// added to hi (mod 256), each odd byte XORed into lo; hi * 256 + lo.
uint16_t cardBlockChecksum(const CardBlock& header, uint16_t seed);

// The floor directory (block S): byte 0 = 1, byte 1 = 0, bytes 2-15 the 14
// unit slots, each the key of the unit it holds (0 = free).
struct FloorDirectory {
  static constexpr int kFirstSlot = 2;
  static constexpr int kLastSlot = 15;
  CardBlock bytes = {1};
};

// The key of a unit: the high byte of its 16-bit unit number.
uint8_t unitKey(int unit);

// A unit's floors: floor f (1 to 128) is bit (f - 1) % 8 of byte (f - 1) / 8.
struct UnitFloorBitmap {
  CardBlock bytes = {};
  // Other floor numbers are ignored.
  void setFloor(int floor);
};

// The block of slot k: k steps from S, a step that lands on a sector trailer
// (block % 4 = 3) moving on one block more.
int floorSlotBlock(int startBlock, int slot);
// S is a data block followed by a data block (S % 4 of 0 or 1), not the
// manufacturer block 0, and the last slot lies below block 128.
bool isUsableStartBlock(int startBlock);

}  // namespace tavok
