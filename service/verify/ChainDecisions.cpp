/*
 * Small stateless rules that turn a record, a time or a mask into a yes, a direction or an index.
 * Time checks go through secondOfDayUtc8, and door opening reuses the mask test of
 * checkEnabledForDirection.
 */
#include "service/verify/ChainDecisions.h"

#include <cstdlib>

#include "utility/parsing/MsgRecord.h"

namespace tavok {

namespace {

constexpr int64_t kDaySeconds = 86400;
constexpr int64_t kUtc8Offset = 28800;
constexpr std::size_t kIdNumberLength = 18;

bool inWindow(int32_t start, int32_t end, int t) {
  if (start < end) return start <= t && t <= end;
  // From 79200 to 21600, 82800 passes by the first test and 3600 by the second, while 43200 fails
  // both. Equal ends admit the whole day.
  return t >= start || t <= end;
}

}  // namespace

int secondOfDayUtc8(int64_t epochSeconds) {
  int64_t t = (epochSeconds + kUtc8Offset) % kDaySeconds;
  // The remainder keeps the sign of a negative time: -28801 gives -1, which becomes 86399.
  if (t < 0) t += kDaySeconds;
  return static_cast<int>(t);
}

bool isInTimeWindow(const MsgRecord& record, const TimeWindows& w, int64_t epochSeconds) {
  if (record.cardNo.size() != kIdNumberLength) return true;
  const int t = secondOfDayUtc8(epochSeconds);
  // One matching window is enough, so a second window left at 0 to 86400 admits every time.
  return inWindow(w.effect1, w.expire1, t) || inWindow(w.effect2, w.expire2, t);
}

int recordDirection(const MsgRecord& record, const std::string& keyIn, const std::string& keyOut) {
  return record.direction(keyIn, keyOut);
}

bool checkEnabledForDirection(int mask, int direction) {
  if (direction == 0) return mask == 3;
  return (mask & direction) != 0;
}

bool shouldServiceOpen(bool passed, int serverOpenMask, int openForFailMask, int direction) {
  return checkEnabledForDirection(passed ? serverOpenMask : openForFailMask, direction);
}

int doorIndexOf(const std::string& doorField) {
  const int door = std::atoi(doorField.c_str());
  return door > 0 ? door - 1 : door;
}

}  // namespace tavok
