#include "service/area/AreaVerification.h"

#include "service/area/AreaCardFiles.h"

namespace tavok {

namespace {

constexpr int kEntry = 1;
constexpr int kExit = 2;

// The position names the direction open to the card next: an entry sets it to 2, so a second entry
// is refused until an exit sets it to 1.
bool passesAntiPassback(int position, int direction) {
  return position == kAnyDirection || position == kExempt ||
         (position == kEntry && direction == kEntry) || (position == kExit && direction == kExit);
}

bool isCounted(int direction, PassCounting counting) {
  return (direction == kEntry && counting.in) || (direction == kExit && counting.out);
}

// Separate counts: entries and exits left, each direction its own.
uint8_t useSeparateCount(int& remaining, int direction) {
  // With kSeparateCounts + 203 the card has 2 entries and 3 exits left; an entry stores
  // kSeparateCounts + 103.
  int entries = (remaining - kSeparateCounts) / 100;
  int exits = (remaining - kSeparateCounts) % 100;
  int& left = direction == kEntry ? entries : exits;
  const uint8_t result = left == 0 ? kAreaNoPassLeft : kAreaPass;
  if (left > 0) --left;
  remaining = (entries + kSeparateCounts / 100) * 100 + exits;
  return result;
}

uint8_t useRemainingPass(AreaCardTables& tables, const std::string& key, int& remaining,
                         int direction) {
  if (remaining >= kSeparateCounts) {
    const uint8_t result = useSeparateCount(remaining, direction);
    tables.setRemaining(key, std::to_string(remaining));
    return result;
  }
  if (remaining < 1) return kAreaNoPassLeft;
  --remaining;
  tables.setRemaining(key, std::to_string(remaining));
  return kAreaPass;
}

}  // namespace

AreaVerdict verifyAreaCard(AreaCardTables& tables, const std::string& key, int direction,
                           PassCounting counting) {
  AreaVerdict verdict;
  const int position = tables.position(key);
  if (passesAntiPassback(position, direction)) {
    verdict.result = kAreaPass;
    if (position != kExempt) tables.setPosition(key, direction == kEntry ? "2" : "1");
  }
  verdict.remaining = tables.remaining(key);
  if (verdict.result == kAreaPass && verdict.remaining != kUnlimited &&
      isCounted(direction, counting))
    verdict.result = useRemainingPass(tables, key, verdict.remaining, direction);
  return verdict;
}

}  // namespace tavok
