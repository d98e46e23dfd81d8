#pragma once
#include <cstdint>
#include <string>

namespace tavok {

// Controllers' 16-bit dates and times.
// PackedDate: bits 9-15 year - 2000, bits 5-8 month, bits 0-4 day.
// PackedTime: bits 11-15 hour, bits 5-10 minute, bits 0-4 second / 2.
using PackedDate = uint16_t;
using PackedTime = uint16_t;

// No range checks: the caller passes a valid date. Years from 2000 pack as
// (year - 2000) % 128, years below 2000 as year % 128.
void packDate(PackedDate& out, int year, int month, int day);
// Seconds are halved (two-second resolution).
void packTime(PackedTime& out, int hour, int minute, int second);

std::string packedDateText(PackedDate date);                       // "%04d-%02d-%02d"
std::string packedTimeText(PackedTime time);                       // "%02d:%02d:%02d"
std::string packedDateTimeText(PackedDate date, PackedTime time);  // date, blank, time

}  // namespace tavok
