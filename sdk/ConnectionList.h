#pragma once
#include <string>

#include "sdk/CommandParams.h"

namespace tavok {

// cmdcode 81: the controllers connected to the service, each record of the
// registry's list cut at its first ':' ("globalId,shortId,ip;"). No
// connection: "OK-NONE-Success"; else "OK-NONE-Success-" and the list.
std::string listConnectedDevices(const CommandParams& params);

// The list part from a registry list text.
std::string connectedDevicesText(const std::string& registryList);

}  // namespace tavok
