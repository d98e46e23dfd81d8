#include "service/maintenance/MaintenanceSchedule.h"

#include <cstdint>

namespace tavok {

bool isCheckDueAt(int cycleSeconds, int cycle, int second, int interval) {
  if (interval <= 0) return false;
  const int64_t running = static_cast<int64_t>(cycleSeconds) * cycle + second;
  return running % interval == 0;
}

bool isCheckDueInCycle(int cycleSeconds, int cycle, int interval) {
  for (int i = 0; i < cycleSeconds; ++i)
    if (isCheckDueAt(cycleSeconds, cycle, i, interval)) return true;
  return false;
}

}  // namespace tavok
