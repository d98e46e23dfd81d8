#include "service/verify/PresenceFolders.h"

#include <unistd.h>

#include <mutex>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "service/verify/CheckClock.h"

namespace tavok {

namespace {

constexpr std::size_t kMaxCardFolder = 200;

// The day folder (as a system path) made last: "stat" and the day folder
// are made once a day, not at every swipe.
std::mutex gDayMutex;
std::string gDayMade;

void makeDayFolders(const std::string& day, bool again) {
  const std::string where = platform::systemPath(day);
  {
    std::lock_guard<std::mutex> lock(gDayMutex);
    if (!again && where == gDayMade) return;
  }
  platform::createFolder("stat");
  const bool made = platform::createFolder(day);
  std::lock_guard<std::mutex> lock(gDayMutex);
  gDayMade = made ? where : std::string();
}

}  // namespace

void markPresence(const std::string& cardNo, int direction, int64_t epochSeconds) {
  const std::string day = "stat\\" + localTimeText(epochSeconds, "manIn-%Y%m%d") + "\\";
  makeDayFolders(day, false);
  if (!isSafeFileToken(cardNo, 1, kMaxCardFolder)) return;
  // A day folder removed since it was made is made again.
  if (direction == 1 && !platform::createFolder(day + cardNo)) {
    makeDayFolders(day, true);
    platform::createFolder(day + cardNo);
  }
  if (direction == 2) ::rmdir(platform::systemPath(day + cardNo).c_str());
}

}  // namespace tavok
