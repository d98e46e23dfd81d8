#pragma once
#include <cstdint>
#include <string>

namespace tavok {

// The clock of the checks: the repeat window, the validity period, the
// pass-count windows and the chains' time windows read the one they are
// given, by default the system clock; tests give a fixed one.
using CheckClockFn = int64_t (*)();

// Whole seconds since the epoch.
int64_t checkClockSeconds();
// The local time of seconds in a strftime format.
std::string localTimeText(int64_t seconds, const char* format);

}  // namespace tavok
