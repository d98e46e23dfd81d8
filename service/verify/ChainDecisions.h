#pragma once
#include <cstdint>
#include <string>

namespace tavok {

class MsgRecord;

// The small decisions of the card-swipe chain, shared with the local-reader
// path. Directions: 1 entry, 2 exit, 0 not determined.

// The two daily windows, seconds of the day at UTC+8, both ends included.
struct TimeWindows {
  int32_t effect1 = 0;
  int32_t expire1 = 86400;
  int32_t effect2 = 0;
  int32_t expire2 = 86400;
};

// The second of the day at UTC+8 of a time in seconds since the epoch.
int secondOfDayUtc8(int64_t epochSeconds);
// True when the record may pass at epochSeconds: only 18-character numbers
// are restricted; a window whose start is not below its end runs over
// midnight.
bool isInTimeWindow(const MsgRecord& record, const TimeWindows& windows, int64_t epochSeconds);
// The record's direction with the service's key words.
int recordDirection(const MsgRecord& record, const std::string& keyIn, const std::string& keyOut);
// Direction 0 only with mask 3; otherwise mask AND direction.
bool checkEnabledForDirection(int mask, int direction);
bool shouldServiceOpen(bool passed, int serverOpenMask, int openForFailMask, int direction);
// The door index of the open-door frame from the record's door field:
// above 0 minus 1, otherwise as it is (non-numeric as 0).
int doorIndexOf(const std::string& doorField);

}  // namespace tavok
