#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sdk/cards/ElevatorCardBlocks.h"

namespace tavok {

class IcCardReader;

// The floors to write on a card: unit number to its floors, both in
// ascending order.
using FloorMap = std::map<int, std::set<int>>;

// "unit:floor#floor;unit:floor...": items split at ";", each at ":" and its
// floors at "#", empty pieces dropped, numbers read with toInt. An item with
// fewer than two parts is ignored, parts after the second too; the floors
// of a unit named twice are merged.
FloorMap parseFloorMap(const std::string& text);

// Where each unit's bitmap goes: units in ascending order take the first
// slot holding their key, else the first free one, which then holds the key.
// Key 0 (units below 256) matches a free slot without taking it, so every
// such unit, and the next unit that takes the slot, write the same block:
// the last one written wins. Units sharing a key share a slot the same way.
struct FloorSlotPlan {
  FloorDirectory directory;
  struct Bitmap {
    int slot;
    UnitFloorBitmap floors;
  };
  std::vector<Bitmap> bitmaps;  // in writing order
};
// None when more distinct keys than slots are needed.
std::optional<FloorSlotPlan> planFloorSlots(const FloorMap& floors);

// Writes a card: the header at startBlock + 1, the bitmaps, and the
// directory at startBlock last, so the card's old directory stands until
// the new one is complete. The whole plan is made before the first write: a
// card the floors do not fit is not touched ("卡片空间已满！" appended to
// errorText). A failed write skips the rest ("写权限失败！" appended) and can
// leave the header and some bitmaps written under the old directory.
// 0 on success, -1 on failure. startBlock must pass isUsableStartBlock.
// The caller holds the reader's lock.
int writeFloorBlocks(IcCardReader& reader, int startBlock, const CardBlock& header,
                     const FloorMap& floors, std::string& errorText);

}  // namespace tavok
