#pragma once
#include <cstdint>
#include <string>

namespace tavok {

// Local time now with strftime (at most 126 characters), plus ".%06d"
// microseconds when withMicros.
std::string nowText(const char* format = "%Y-%m-%d %H:%M:%S", bool withMicros = false);
std::string timeValueText(int64_t seconds, int32_t micros, const char* format, bool withMicros);

// The two lowest decimal digits as BCD (2026 -> 0x26).
uint8_t toBcd(int value);
// Six BCD bytes yy mm dd hh mi ss -> "%04d-%02d-%02d %02d:%02d:%02d".
std::string bcdDateTimeText(const uint8_t* bcd);
// Local time now as seven BCD bytes: yy mm dd hh mi ss weekday (0 = Sunday).
void nowBcd(uint8_t* out7);
// A clock of that form; nowBcd is the production one, a test hands in its own.
using BcdClock = void (*)(uint8_t* out7);

}  // namespace tavok
