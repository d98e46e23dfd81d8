#include "service/verify/CheckClock.h"

#include <ctime>

namespace tavok {

int64_t checkClockSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

std::string localTimeText(int64_t seconds, const char* format) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  localtime_r(&t, &parts);
  char buffer[128];
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &parts);
  // strftime returns 0 when the text does not fit the buffer, which gives an empty string.
  return std::string(buffer, n);
}

}  // namespace tavok
