#pragma once
#include <cstdint>
#include <span>

#include "utility/config/SettingKey.h"

namespace tavok {

// Settings read once from the host-program-folder config.ini, before any
// export runs (at the first export call).
struct LoadTimeSettings {
  int debugEnabledSetting = 0;
  int forceCallbackReturn0 = 1;
  int commonDevAdminPort = 65534;
  int logFileMaxSizeMb = 15360;                                // as read
  int64_t logSizeLimit = int64_t(logFileMaxSizeMb) * 1048576;  // in bytes
};
const LoadTimeSettings& loadTimeSettings();
std::span<const SettingKey<LoadTimeSettings>> loadTimeSettingKeys();
void resetLoadTimeSettingsForTests();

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
