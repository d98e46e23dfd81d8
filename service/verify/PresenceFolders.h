#pragma once
#include <cstdint>
#include <string>

#include "utility/text/SafeFileToken.h"

namespace tavok {

// Who is inside today: an entry makes stat/manIn-<YYYYMMDD>/<card> under
// the current folder, an exit removes that folder when it is empty. Only a
// card text of ASCII letters and digits names a folder; anything else, and
// every file-system failure, is skipped.
void markPresence(const std::string& cardNo, int direction, int64_t epochSeconds);

}  // namespace tavok
