#pragma once
#include <cstdint>
#include <string>

namespace tavok {

// Result codes of a card verification (the status of the 0xC1 answer).
constexpr uint8_t kAreaPass = 0;
constexpr uint8_t kAreaNoPassLeft = 3;
constexpr uint8_t kAreaAntiPassback = 11;

// Which directions use up a pass ([common] reduce-in, reduce-out).
struct PassCounting {
  bool in = false;
  bool out = false;
};

struct AreaVerdict {
  uint8_t result = kAreaAntiPassback;
  int remaining = 0;  // after the change, or as read
};

class AreaCardTables;

// Verifies one pass of the card (direction 1 entry, 2 exit) against the two
// card tables and sets the new position and count: anti-passback first,
// then, for a pass that passes it and is counted, the remaining passes. A
// card refused for want of passes keeps the position already set.
AreaVerdict verifyAreaCard(AreaCardTables& tables, const std::string& key, int direction,
                           PassCounting counting);

}  // namespace tavok
