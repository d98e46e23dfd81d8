#pragma once
#include <span>
#include <string>

#include "sdk/CommandParams.h"
#include "utility/config/SettingKey.h"

namespace tavok {

// cmdcodes 0 and 1: start and stop the administration channel and the door
// service. Asked for from a host thread, each returns when it is done. Asked
// for on one of the library's threads (from inside the host callback) it
// cannot wait for the threads it would end, among them the caller: it
// hands the work to a thread of its own, answers "OK-NONE-Success" at once,
// and the work completes once the callback has returned. A process that
// ends (or unloads the library) with the service running stops it as
// cmdcode 1 does before anything it uses is destroyed (sdk/ProcessEnd).
std::string startService(const CommandParams& params);
std::string stopService(const CommandParams& params);

// The host program's [options] tavok-use-any-local-port (read once) and
// [common] exception-handler (read at each start).
struct ServiceControlSettings {
  int useAnyLocalPort = 1;
  int exceptionHandler = 1;
  std::string exceptionRestartCmd;
};
std::span<const SettingKey<ServiceControlSettings>> serviceControlSettingKeys();

}  // namespace tavok
