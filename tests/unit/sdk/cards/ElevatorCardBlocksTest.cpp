// The elevator card's layout pieces: checksum, slot blocks, usable start
// blocks, the floor-map text and the slot plan.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/cards/ElevatorCardBlocks.h"
#include "sdk/cards/FloorBlocks.h"

using namespace tavok;

namespace {

TEST(ElevatorCardBlocks, Checksum) {
  const struct {
    CardBlock header;
    uint16_t seed;
    uint16_t checksum;
  } cases[] = {
      {{}, 0x1234, 0x1234},
      {{1, 2}, 0, 0x0102},
      {{0x80, 0x0F, 0x90, 0xF0}, 0xFF00, 0x0FFF},  // hi wraps round, lo XORs
      // Bytes 14 and 15 (the checksum itself) do not count.
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB}, 0x0001, 0x0001},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x06}, 0, 0x0506},
  };
  for (const auto& c : cases) EXPECT_EQ(cardBlockChecksum(c.header, c.seed), c.checksum);
}

TEST(ElevatorCardBlocks, SlotsSkipTheTrailersAndStartBlocksKeepOffThem) {
  std::vector<int> slots;
  for (int k = 2; k <= 15; ++k) slots.push_back(floorSlotBlock(32, k));
  EXPECT_EQ(slots, (std::vector<int>{34, 36, 37, 38, 40, 41, 42, 44, 45, 46, 48, 49, 50, 52}));
  EXPECT_EQ(floorSlotBlock(33, 2), 36);
  EXPECT_EQ(floorSlotBlock(33, 15), 53);

  const struct {
    int start;
    bool usable;
  } cases[] = {{0, false},  {-4, false}, {1, true},    {2, false},   {3, false},
               {4, true},   {32, true},  {33, true},   {34, false},  {35, false},
               {104, true}, {105, true}, {108, false}, {109, false}, {112, false}};
  for (const auto& c : cases) EXPECT_EQ(isUsableStartBlock(c.start), c.usable) << c.start;
}

TEST(ElevatorCardBlocks, FloorMapText) {
  const struct {
    const char* text;
    FloorMap floors;
  } cases[] = {
      {"256:1#2#9;512:3", {{256, {1, 2, 9}}, {512, {3}}}},
      {";;256:9#1;;256:2#;512::3", {{256, {1, 2, 9}}, {512, {3}}}},  // empty pieces dropped
      {"512:3;256:1", {{256, {1}}, {512, {3}}}},
      {"256;512:", {}},           // fewer than two parts
      {"256:1:2", {{256, {1}}}},  // parts after the second ignored
      {"x:y", {{0, {0}}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseFloorMap(c.text), c.floors) << c.text;
}

TEST(ElevatorCardBlocks, PlanSharesSlotsByKeyAndRefusesAFifteenthKey) {
  std::optional<FloorSlotPlan> plan =
      planFloorSlots({{5, {1}}, {256, {2}}, {257, {3}}, {512, {4}}});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->directory.bytes, (CardBlock{1, 0, 1, 2}));
  std::vector<int> slots;
  for (const auto& b : plan->bitmaps) slots.push_back(b.slot);
  // Unit 5 (key 0) uses the free slot 2 without taking it; 256 takes it;
  // 257 shares it; every one of them writes its own bitmap there.
  EXPECT_EQ(slots, (std::vector<int>{2, 2, 2, 3}));
  EXPECT_EQ(plan->bitmaps[2].floors.bytes, (CardBlock{0x04}));

  FloorMap fifteen;
  for (int key = 1; key <= 15; ++key) fifteen[key * 256] = {1};
  EXPECT_FALSE(planFloorSlots(fifteen));
  fifteen.erase(15 * 256);
  EXPECT_TRUE(planFloorSlots(fifteen));
}

}  // namespace
