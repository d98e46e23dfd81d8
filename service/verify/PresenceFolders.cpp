#include "service/verify/PresenceFolders.h"

#include <unistd.h>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "service/verify/CheckClock.h"

namespace tavok {

namespace {

constexpr std::size_t kMaxCardFolder = 200;

bool isAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

bool isSafeFileToken(const std::string& text, std::size_t min, std::size_t max) {
  if (text.size() < min || text.size() > max) return false;
  for (char c : text)
    if (!isAsciiAlnum(c)) return false;
  return true;
}

void markPresence(const std::string& cardNo, int direction, int64_t epochSeconds) {
  const std::string day = "stat\\" + localTimeText(epochSeconds, "manIn-%Y%m%d") + "\\";
  platform::createFolder("stat");
  platform::createFolder(day);
  if (!isSafeFileToken(cardNo, 1, kMaxCardFolder)) return;
  if (direction == 1) platform::createFolder(day + cardNo);
  if (direction == 2) ::rmdir(platform::systemPath(day + cardNo).c_str());
}

}  // namespace tavok
