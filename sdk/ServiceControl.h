#pragma once
#include "sdk/CommandParams.h"

namespace tavok {

// cmdcodes 0 and 1: start and stop the administration channel and the door
// service.
std::string startService(const CommandParams& params);
std::string stopService(const CommandParams& params);

}  // namespace tavok
