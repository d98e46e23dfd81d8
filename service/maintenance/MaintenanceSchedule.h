#pragma once

namespace tavok {

// The stale-connection check is due in a cycle when one of its seconds, in
// the running count cycleSeconds x cycle + i, is a multiple of the
// interval. Interval 0 or less: never.
bool isCheckDueAt(int cycleSeconds, int cycle, int second, int interval);
bool isCheckDueInCycle(int cycleSeconds, int cycle, int interval);

}  // namespace tavok
