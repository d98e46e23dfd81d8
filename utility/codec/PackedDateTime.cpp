/*
 * Packs dates and times into 16-bit words by shifting and formats them back into text.
 */
#include "utility/codec/PackedDateTime.h"

#include <cstdio>

namespace tavok {

void packDate(PackedDate& out, int year, int month, int day) {
  // The mask keeps seven bits. Reading always adds 2000, so 1999 is stored as 79 and reads back as
  // 2079.
  uint32_t years = static_cast<uint32_t>(year >= 2000 ? year - 2000 : year) & 0x7F;
  // 2026-03-15 becomes 26 << 9 | 3 << 5 | 15 = 0x346F. Month and day are not masked, so too large
  // a value spills into the neighbouring field.
  out = static_cast<PackedDate>(years << 9 | static_cast<uint32_t>(month) << 5 |
                                static_cast<uint32_t>(day));
}

void packTime(PackedTime& out, int hour, int minute, int second) {
  // 13:45:31 becomes 0x6DAF, with 31 / 2 = 15 in the low bits, and reads back as 13:45:30.
  uint32_t value = (static_cast<uint32_t>(hour) << 6 | static_cast<uint32_t>(minute)) << 5 |
                   static_cast<uint32_t>(second / 2);
  out = static_cast<PackedTime>(value);
}

std::string packedDateText(PackedDate date) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", (date >> 9) + 2000, (date >> 5) & 0xF,
                date & 0x1F);
  return buffer;
}

std::string packedTimeText(PackedTime time) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", time >> 11, (time >> 5) & 0x3F,
                (time & 0x1F) * 2);
  return buffer;
}

std::string packedDateTimeText(PackedDate date, PackedTime time) {
  return packedDateText(date) + " " + packedTimeText(time);
}

}  // namespace tavok
