#include "sdk/cards/FloorBlocks.h"

#include "utility/devices/IcCardReader.h"
#include "utility/text/TextHelpers.h"

namespace tavok {

namespace {

constexpr char kCardFull[] = "卡片空间已满！";
constexpr char kWriteFailed[] = "写权限失败！";

// The first slot holding the key, else the first free one (given the key);
// 0 when neither exists.
int takeSlot(FloorDirectory& directory, uint8_t key) {
  for (int slot = FloorDirectory::kFirstSlot; slot <= FloorDirectory::kLastSlot; ++slot)
    if (directory.bytes[slot] == key) return slot;
  // Runs only after the whole directory was searched for the key, so a key already placed further
  // on never gets a second slot.
  for (int slot = FloorDirectory::kFirstSlot; slot <= FloorDirectory::kLastSlot; ++slot) {
    if (directory.bytes[slot] == 0) {
      directory.bytes[slot] = key;
      return slot;
    }
  }
  return 0;
}

}  // namespace

FloorMap parseFloorMap(const std::string& text) {
  FloorMap floors;
  for (const std::string& item : splitText(text, ";")) {
    std::vector<std::string> parts = splitText(item, ":");
    if (parts.size() < 2) continue;
    std::set<int>& unitFloors = floors[toInt(parts[0])];
    for (const std::string& floor : splitText(parts[1], "#")) unitFloors.insert(toInt(floor));
  }
  return floors;
}

std::optional<FloorSlotPlan> planFloorSlots(const FloorMap& floors) {
  FloorSlotPlan plan;
  for (const auto& [unit, unitFloors] : floors) {
    int slot = takeSlot(plan.directory, unitKey(unit));
    if (slot == 0) return std::nullopt;
    FloorSlotPlan::Bitmap bitmap{slot, {}};
    for (int floor : unitFloors) bitmap.floors.setFloor(floor);
    plan.bitmaps.push_back(bitmap);
  }
  return plan;
}

int writeFloorBlocks(IcCardReader& reader, int startBlock, const CardBlock& header,
                     const FloorMap& floors, std::string& errorText) {
  std::optional<FloorSlotPlan> plan = planFloorSlots(floors);
  if (!plan) {
    errorText += kCardFull;
    return -1;
  }
  bool written = reader.writeBlock(startBlock + 1, header.data()) == 0;
  for (const FloorSlotPlan::Bitmap& bitmap : plan->bitmaps) {
    // The first failed write ends the loop, and the same flag then keeps the directory from being
    // written.
    if (!written) break;
    written =
        reader.writeBlock(floorSlotBlock(startBlock, bitmap.slot), bitmap.floors.bytes.data()) == 0;
  }
  if (written) written = reader.writeBlock(startBlock, plan->directory.bytes.data()) == 0;
  if (!written) {
    errorText += kWriteFailed;
    return -1;
  }
  return 0;
}

}  // namespace tavok
