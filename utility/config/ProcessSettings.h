#pragma once
#include <cstdint>
#include <span>

#include "utility/config/SettingKey.h"

namespace tavok {

// Settings of the host-program-folder config.ini that the process reads
// once, at the first export call (sdk/Process holds them).
struct LoadTimeSettings {
  int debugEnabledSetting = 0;
  int forceCallbackReturn0 = 1;
  int commonDevAdminPort = 65534;
  int logFileMaxSizeMb = 15360;                                // as read
  int64_t logSizeLimit = int64_t(logFileMaxSizeMb) * 1048576;  // in bytes
};
// Reads the rows from the file now; logSizeLimit follows logFileMaxSizeMb.
LoadTimeSettings readLoadTimeSettings();
std::span<const SettingKey<LoadTimeSettings>> loadTimeSettingKeys();

// Start-time settings from the module-folder config.ini, read at every start.
struct StartTimeSettings {
  int appId = 0;
  int appDbIndex = 0;  // [app<appId>] db
};
int appId();
int appDbIndex();
void readStartTimeSettings();
std::span<const SettingKey<StartTimeSettings>> startTimeSettingKeys();

}  // namespace tavok
