#pragma once
#include "sdk/CommandParams.h"

namespace tavok {

// cmdcode 99: "<build number>,<build date>,<build time>" as the compiler
// gives them ("2065,Oct 23 2018,17:51:16"), whatever the parameters.
std::string buildText(const CommandParams& params);

}  // namespace tavok
