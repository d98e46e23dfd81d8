/*
 * Checks chooseMode, which picks a mode number for a second of the day, and secondsOfDayUtc8,
 * which supplies such a second from a UTC time in seconds.
 */
#include <gtest/gtest.h>

#include "service/receive/ModeSwitch.h"

using namespace tavok;

namespace {

TEST(ModeSwitch, ChoosesByWindows) {
  struct Case {
    const char* name;
    ModeSwitchSettings settings;
    int second;
    int mode;
  };
  // The seven settings are two pairs of inclusive bounds, then the modes for window 1, window 2
  // and neither; -1 means no mode, even inside a window.
  const Case cases[] = {
      {"defaults send nothing", {}, 3600, -1},
      {"overlap, window 1 without a mode", {0, 7200, 3600, 9000, -1, 5, 9}, 4000, 5},
      {"window 1 wins", {0, 7200, 3600, 9000, 2, 5, 9}, 4000, 2},
      {"window 1 without a mode, window 2 off", {0, 7200, 8000, 9000, -1, 5, 9}, 100, -1},
      {"outside both", {0, 7200, 8000, 9000, 1, 5, 9}, 7201, 9},
      {"bounds inclusive", {10, 20, 30, 40, 1, 2, 3}, 20, 1},
      {"bounds inclusive, window 2", {10, 20, 30, 40, 1, 2, 3}, 30, 2},
      {"outside, no mode 3", {10, 20, 30, 40, 1, 2, -1}, 25, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(chooseMode(c.settings, c.second), c.mode) << c.name;
}

TEST(ModeSwitch, SecondsOfDayAtUtcPlus8) {
  EXPECT_EQ(secondsOfDayUtc8(16 * 3600), 0);  // 16:00:00 UTC is midnight
  EXPECT_EQ(secondsOfDayUtc8(0), 8 * 3600);
  EXPECT_EQ(secondsOfDayUtc8(86400 + 16 * 3600 + 5), 5);
}

}  // namespace
