#pragma once
#include <ace/Time_Value.h>

#include <functional>
#include <memory>
#include <span>
#include <thread>

#include "service/StopSignal.h"
#include "service/maintenance/PackageReplay.h"
#include "utility/config/SettingKey.h"
#include "utility/db/db.h"

namespace tavok {

class RecordServer;

// What one maintenance run works with; the service's own unless a test
// gives others.
struct MaintenanceParts {
  std::function<void()> createTables;
  std::unique_ptr<RecordServer> recordServer;
  std::function<void()> rebuildLists;
  std::function<void()> replay;          // one replay attempt
  std::function<void(int)> closeSilent;  // timeout seconds
  std::function<int()> cycleSeconds;     // list-update-interval
  std::function<bool()> running;         // besides the stop signal
  // A setting of the host folder's config.ini, read every cycle; null reads
  // the file.
  std::function<int(const char* section, const char* key, int defaultValue)> hostSetting;
  // The registry's log line when the check is due; null logs the registry.
  std::function<void()> logRegistry;
};

// The host folder's settings a cycle reads, each at its use.
struct MaintenanceSettings {
  int updownEnabled = 0;
  int pagesPerCycle = 20;
  int interval = 60;      // [net] socket-maintain-interval, seconds; 0: no checks
  int timeout = 300;      // [net] socket-maintain-timeout, seconds; 0: none closed
  int logEntries = 1000;  // [net] socket-maintain-log-entries
};
std::span<const SettingKey<MaintenanceSettings>> maintenanceSettingKeys();

// The door service's background thread: the database tables once, then
// cycle after cycle the record-server exchange, the list rebuild and a wait
// of one cycle in one-second steps (replaying .\package.bin each second),
// closing silent connections and logging the registry when due. Every wait
// is a wait on the stop signal, so stop() joins within about a second.
class MaintainThread {
 public:
  ~MaintainThread();
  void start(MaintenanceParts parts);
  // Signals the thread and joins it. Any thread but its own.
  void stop();

 private:
  void run();
  void cycle();
  bool running();
  int hostSetting(const SettingKey<MaintenanceSettings>& row);

  MaintenanceParts parts_;
  StopSignal stop_;
  std::thread thread_;
};

// The service's parts: the tables of appId, the record-server client, the
// given list rebuild (BizHandler::rebuildLists), replay into the given
// processing (BizHandler::processMessage), the silence check at the system
// time, the run's list-update-interval in seconds and the photo-file
// settings the record uploads use.
MaintenanceParts serviceMaintenanceParts(std::function<void()> rebuildLists,
                                         ReplayProcessor process, int listUpdateInterval,
                                         PhotoFileSettings photo);
// The service run's one thread. Door-service thread.
void startMaintenanceThread(MaintenanceParts parts);
void stopMaintenanceThread();

// The stale-connection check is due in a cycle when one of its seconds, in
// the running count cycleSeconds x cycle + i, is a multiple of the
// interval. Interval 0 or less: never.
bool isCheckDueAt(int cycleSeconds, int cycle, int second, int interval);
bool isCheckDueInCycle(int cycleSeconds, int cycle, int interval);

// Closes every registered connection silent for longer than timeoutSeconds
// at now (exactly the timeout stays). Works on a copy of the registry, so
// the registry lock is not held while it logs and closes. Any thread.
void closeSilentConnections(int timeoutSeconds, const ACE_Time_Value& now);

// Cycles run since the library was loaded; never reset.
int maintenanceCycleCount();

}  // namespace tavok
