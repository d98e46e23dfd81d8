#pragma once
#include <ace/INET_Addr.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "utility/config/SettingKey.h"

namespace tavok {

// Where a replayed message goes: bytes (followed by a zero byte), length,
// sender text, sender address, came by datagram.
using ReplayProcessor =
    std::function<void(const uint8_t*, int, const std::string&, const ACE_INET_Addr&, bool)>;

// One replay attempt of .\package.bin (current folder) when enabled: the
// file's bytes go to the processor as one message from 0.0.0.0:0, and the
// file is deleted whether or not it could be read. A file larger than one
// message buffer is refused with a log line. Maintenance thread.
void replayPackage(const ReplayProcessor& process);
// The once-per-process [net] load-package switch (module folder).
bool packageReplayEnabled();

// The module folder's [net] load-package (read once) and load-package-isudp
// (read at each replay).
struct PackageReplaySettings {
  int loadPackage = 0;
  int loadPackageIsUdp = 0;
};
std::span<const SettingKey<PackageReplaySettings>> packageReplaySettingKeys();

}  // namespace tavok
