#pragma once
#include <string>

#include "sdk/CommandParams.h"

namespace tavok {

// Device search: the search frame goes to a given (or broadcast) address;
// the answers arrive on the administration socket and are reported to the
// host as CBC_FIND_DEV (SearchReply.h).

// cmdcode 82: [0] destination address, [1] port. Sends the search frame on
// the administration socket and answers "OK-ACKOK-Success" at once.
std::string searchDevices(const CommandParams& params);

}  // namespace tavok
