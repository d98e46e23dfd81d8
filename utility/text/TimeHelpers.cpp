#include "utility/text/TimeHelpers.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

namespace tavok {

std::string timeValueText(int64_t seconds, int32_t micros, const char* format, bool withMicros) {
  time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  localtime_r(&t, &local);
  char buffer[127] = {};
  std::strftime(buffer, sizeof buffer, format, &local);
  std::string out(buffer);
  if (withMicros) {
    char tail[16];
    std::snprintf(tail, sizeof tail, ".%06d", static_cast<int>(micros));
    out += tail;
  }
  return out;
}

std::string nowText(const char* format, bool withMicros) {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  return timeValueText(tv.tv_sec, static_cast<int32_t>(tv.tv_usec), format, withMicros);
}

uint8_t toBcd(int value) { return static_cast<uint8_t>(((value / 10) % 10) << 4 | (value % 10)); }

std::string bcdDateTimeText(const uint8_t* bcd) {
  auto v = [bcd](int i) { return 10 * (bcd[i] >> 4) + (bcd[i] & 0x0F); };
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", 2000 + v(0), v(1), v(2),
                v(3), v(4), v(5));
  return buffer;
}

void nowBcd(uint8_t* out7) {
  time_t t = std::time(nullptr);
  struct tm local {};
  localtime_r(&t, &local);
  out7[0] = toBcd(local.tm_year + 1900);
  out7[1] = toBcd(local.tm_mon + 1);
  out7[2] = toBcd(local.tm_mday);
  out7[3] = toBcd(local.tm_hour);
  out7[4] = toBcd(local.tm_min);
  out7[5] = toBcd(local.tm_sec);
  out7[6] = toBcd(local.tm_wday);
}

}  // namespace tavok
