/*
 * Keeps each card's next direction and remaining passes in two ini files under one shared key. A
 * card without an entry reads as any direction and unlimited passes.
 */
#include "service/area/AreaCardFiles.h"

#include <cstdio>

#include "platform/Files.h"
#include "utility/base/Config.h"
#include "utility/wire/CardNumber.h"

namespace tavok {

namespace {

constexpr char kPositionFile[] = ".\\antiback.ini";
constexpr char kRemainingFile[] = ".\\remain.ini";

}  // namespace

std::string areaCardKey(uint32_t hi, uint32_t lo) {
  char text[32];
  if (hi == 0) {
    std::snprintf(text, sizeof text, "%010u", lo);
    return text;
  }
  // The widths are minimums: hi 12345678 and lo 42 give 12345678000000042, 17 digits before the
  // check character. With hi 0, lo 123456 gives 0000123456.
  std::snprintf(text, sizeof text, "%08u%09u", hi, lo);
  return std::string(text) + idCheckDigit(text);
}

std::string u16ToText(uint16_t value) { return std::to_string(value); }

int readCardPosition(const std::string& key) {
  return iniReadInt("pos", key, kAnyDirection, kPositionFile);
}

void writeCardPosition(const std::string& key, const std::string& value) {
  iniWriteString("pos", key, value, kPositionFile);
}

int readCardRemaining(const std::string& key) {
  return iniReadInt("remain", key, kUnlimited, kRemainingFile);
}

void writeCardRemaining(const std::string& key, const std::string& value) {
  iniWriteString("remain", key, value, kRemainingFile);
}

void deleteCardFiles() {
  platform::removeFile(absoluteIniPath(kPositionFile));
  platform::removeFile(absoluteIniPath(kRemainingFile));
}

}  // namespace tavok
