#pragma once
#include <memory>

#include "service/services.h"

namespace tavok {

class KeySet;

// Both lists built anew from the sources the settings name (the list
// files, the network lists, the list databases) and handed over in the
// pending slots, where the checks take them from; a failed white rebuild
// leaves the black list as it is. Holds the list lock throughout
// (BizHandler::rebuildLists forwards here). The maintenance thread only.
void rebuildLists(const BizHandler::Settings& settings, std::shared_ptr<const KeySet>& pendingWhite,
                  std::shared_ptr<const KeySet>& pendingBlack);

}  // namespace tavok
