#pragma once
#include <memory>
#include <mutex>

#include "service/services.h"
#include "utility/devices/SoundPlayer.h"

namespace tavok {

class KeySet;
class UserTable;

// The list lock (ListChecks::listLock): held by the list rebuild from its
// first log line to its last, downloads and queries included, and by a
// checker that got it by trying (only ever tried there, never waited for).
// It guards BizHandler::pendingWhite and BizHandler::pendingBlack. Taken
// before the user-table lock; nobody takes it twice.
//
// Both lists built anew from the sources the settings name (the list
// files, the network lists, the list databases) and handed over in the
// pending slots, where the checks take them from; a failed white rebuild
// leaves the black list as it is; a failed source plays the error sound
// as sound says. The persons of the list files and the list databases go
// to users. Holds listLock throughout (BizHandler::rebuildLists forwards
// here). The maintenance thread only.
void rebuildLists(std::mutex& listLock, UserTable& users, const BizHandler::Settings& settings,
                  const SoundFileSettings& sound, std::shared_ptr<const KeySet>& pendingWhite,
                  std::shared_ptr<const KeySet>& pendingBlack);

}  // namespace tavok
