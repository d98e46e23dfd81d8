#pragma once
#include <span>

#include "service/ServiceHooks.h"
#include "utility/config/ProcessSettings.h"
#include "utility/config/SettingKey.h"

namespace tavok {

// Runs the whole door service on the calling thread (the door-service
// thread) and returns when it has ended: 0 after a normal run, -1 when it
// failed to start. The start's outcome is told through
// doorServiceStartSignal(). loadTime: the process's load-time settings,
// for the debug output and the run log's size limit.
int runDoorService(const LoadTimeSettings& loadTime, RecordReportHook reportHook,
                   SyncReportHook syncHook, int syncMsgHandlerEnabled);
// Stops the running service from another thread; returns when it has wound
// down. Always 0.
int stopDoorService();

// [common] sdk-reactor-type of the host program's config.ini, read at each
// start.
struct DoorServiceSettings {
  int sdkReactorType = 1;
};
std::span<const SettingKey<DoorServiceSettings>> doorServiceSettingKeys();

}  // namespace tavok
