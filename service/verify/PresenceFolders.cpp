/*
 * Records who is inside as one folder per card and day, so the file system itself holds the state
 * and nothing is kept in memory.
 */
#include "service/verify/PresenceFolders.h"

#include <unistd.h>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "service/verify/CheckClock.h"

namespace tavok {

namespace {

constexpr std::size_t kMaxCardFolder = 200;

}  // namespace

void markPresence(const std::string& cardNo, int direction, int64_t epochSeconds) {
  const std::string day = "stat\\" + localTimeText(epochSeconds, "manIn-%Y%m%d") + "\\";
  platform::createFolder("stat");
  platform::createFolder(day);
  // Comes after the day folder is made, so that folder exists even when the card text is refused.
  if (!isSafeFileToken(cardNo, 1, kMaxCardFolder)) return;
  if (direction == 1) platform::createFolder(day + cardNo);
  if (direction == 2) ::rmdir(platform::systemPath(day + cardNo).c_str());
}

}  // namespace tavok
