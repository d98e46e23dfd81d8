#pragma once
#include <cstdint>
#include <string>

namespace tavok {

// The clock of the checks: the repeat window, the validity period and the
// pass-count windows all read it, so tests can fix the time.

// Whole seconds since the epoch.
int64_t checkClockSeconds();
// The local time of seconds in a strftime format.
std::string localTimeText(int64_t seconds, const char* format);

// Test hook, not exported: null restores the system clock.
using CheckClockFn = int64_t (*)();
void setCheckClockForTests(CheckClockFn clock);

}  // namespace tavok
