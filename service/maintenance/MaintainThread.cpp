#include "service/maintenance/MaintainThread.h"

#include <ace/OS_NS_sys_time.h>

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "service/maintenance/PackageReplay.h"
#include "service/recordserver/RecordServerClient.h"
#include "service/recordserver/UserDownload.h"
#include "service/services.h"
#include "utility/config/Config.h"
#include "utility/log/RunLog.h"
#include "utility/net/SocketBase.h"
#include "utility/net/StreamManager.h"

namespace tavok {

namespace {

// Default of [net] socket-maintain-log-entries.
constexpr int kRegistryLogEntries = 1000;

// The registry in the run log, as the maintenance thread writes it when the
// silence check is due: the line "当前连接总数=N，详细信息：", then each of
// the first `limit` entries (key order) as a message of its own,
// "managedKey=<key>," and its endpoint's lines for that peer alone, then,
// when more are registered, one line with the count of the rest. Works on a
// copy of the registry and writes one entry at a time, so neither the
// registry lock nor memory grows with the peers a datagram flood registers.
void logRegistry(StreamManager& registry, std::size_t limit) {
  const std::vector<StreamManager::Entry> entries = registry.snapshot();
  writeLogLine("当前连接总数=%zu，详细信息：\n", entries.size());
  std::size_t listed = 0;
  for (const StreamManager::Entry& entry : entries) {
    if (listed == limit) break;
    std::ostringstream block;
    StreamManager::dumpEntry(block, entry.first, entry.second.get());
    const std::string text = block.str();
    writeLogText(text.data(), text.size());
    ++listed;
  }
  if (listed < entries.size()) writeLogLine("其余%zu个连接未列出\n", entries.size() - listed);
}

using Settings = MaintenanceSettings;
constexpr SettingAt kCycle{SettingMoment::EachCall, SettingFile::Host};
constexpr SettingKey<Settings> kRows[] = {
    intKey(kCycle, "updown", "enabled", 0, &Settings::updownEnabled),
    intKey(kCycle, "updown", "pages-per-cycle", kUserPagesPerCycle, &Settings::pagesPerCycle),
    intKey(kCycle, "net", "socket-maintain-interval", 60, &Settings::interval),
    intKey(kCycle, "net", "socket-maintain-timeout", 300, &Settings::timeout),
    intKey(kCycle, "net", "socket-maintain-log-entries", kRegistryLogEntries,
           &Settings::logEntries),
};
const SettingKey<Settings>& kEnabledRow = kRows[0];
const SettingKey<Settings>& kPagesRow = kRows[1];
const SettingKey<Settings>& kIntervalRow = kRows[2];
const SettingKey<Settings>& kTimeoutRow = kRows[3];
const SettingKey<Settings>& kLogEntriesRow = kRows[4];
constexpr int kFallbackCycleSeconds = 180;
constexpr std::chrono::seconds kStep(1);

std::atomic<int> gCycleCount{0};

// A cycle below one second would spin; it is refused once, and 180 used.
int usableCycleSeconds(int seconds) {
  if (seconds >= 1) return seconds;
  static std::once_flag logged;
  std::call_once(logged, [seconds] {
    writeLogLine("list-update-interval=%d 无效，使用 %d 秒\n", seconds, kFallbackCycleSeconds);
  });
  return kFallbackCycleSeconds;
}

}  // namespace

bool isCheckDueAt(int cycleSeconds, int cycle, int second, int interval) {
  if (interval <= 0) return false;
  const int64_t running = static_cast<int64_t>(cycleSeconds) * cycle + second;
  return running % interval == 0;
}

bool isCheckDueInCycle(int cycleSeconds, int cycle, int interval) {
  for (int i = 0; i < cycleSeconds; ++i)
    if (isCheckDueAt(cycleSeconds, cycle, i, interval)) return true;
  return false;
}

void closeSilentConnections(int timeoutSeconds, const ACE_Time_Value& now) {
  StreamManager* registry = StreamManager::instance();
  const ACE_Time_Value limit(timeoutSeconds);
  for (const StreamManager::Entry& entry : registry->snapshot()) {
    SocketBase* endpoint = entry.second.get();
    if (endpoint == nullptr) continue;
    const ACE_Time_Value last = endpoint->getLastTime(entry.first);
    if (now <= last + limit) continue;
    writeLogLine("来自 %s 的设备指定时间内未收到数据\n", entry.first.c_str());
    registry->remove(entry.first, endpoint);
  }
}

int maintenanceCycleCount() { return gCycleCount.load(); }

MaintainThread::~MaintainThread() { stop(); }

void MaintainThread::start(MaintenanceParts parts) {
  stop();
  parts_ = std::move(parts);
  stop_.reset();
  thread_ = std::thread([this] { run(); });
}

void MaintainThread::stop() {
  stop_.request();
  if (thread_.joinable()) thread_.join();
}

bool MaintainThread::running() {
  return !stop_.requested() && (!parts_.running || parts_.running());
}

std::span<const SettingKey<MaintenanceSettings>> maintenanceSettingKeys() { return kRows; }

int MaintainThread::hostSetting(const SettingKey<MaintenanceSettings>& row) {
  const SettingPlace& p = row.place;
  if (parts_.hostSetting) return parts_.hostSetting(p.section, p.key, p.intDefault);
  return readSettingInt(p, 0);
}

void MaintainThread::run() {
  FunctionTrace trace("BizHandler::MaintainThread", "services", 949);
  if (parts_.createTables) parts_.createTables();
  while (running()) cycle();
}

void MaintainThread::cycle() {
  if (hostSetting(kEnabledRow) != 0 && parts_.recordServer)
    exchangeWithRecordServer(
        *parts_.recordServer, [this] { return running(); }, hostSetting(kPagesRow));
  if (parts_.rebuildLists) parts_.rebuildLists();
  const int interval = hostSetting(kIntervalRow);
  const int timeout = hostSetting(kTimeoutRow);
  const int cycle = ++gCycleCount;
  const int seconds = usableCycleSeconds(parts_.cycleSeconds());
  if (interval == 0) {
    stop_.waitFor(std::chrono::seconds(seconds));
    return;
  }
  bool due = false;
  for (int i = 0; i < seconds && running(); ++i) {
    if (isCheckDueAt(seconds, cycle, i, interval)) due = true;
    stop_.waitFor(kStep);
    if (parts_.replay) parts_.replay();
  }
  if (!due) return;
  if (timeout != 0 && parts_.closeSilent) parts_.closeSilent(timeout);
  if (parts_.logRegistry) {
    parts_.logRegistry();
  } else {
    const int entries = hostSetting(kLogEntriesRow);
    logRegistry(*StreamManager::instance(),
                std::size_t(entries >= 0 ? entries : kRegistryLogEntries));
  }
}

MaintenanceParts serviceMaintenanceParts(std::function<void()> rebuildLists,
                                         ReplayProcessor process, int listUpdateInterval,
                                         PhotoFileSettings photo) {
  MaintenanceParts parts;
  // The record keeper makes the tables at each start before its first
  // insert; a second run here would only log "already exists" banners.
  parts.createTables = nullptr;
  parts.recordServer = std::make_unique<RecordServerClient>(std::chrono::seconds(2),
                                                            recordServerReceiveTimeout(), photo);
  parts.rebuildLists = std::move(rebuildLists);
  parts.replay = [process = std::move(process)] {
    if (!packageReplayEnabled()) return;
    replayPackage(process);
  };
  parts.closeSilent = [](int timeout) { closeSilentConnections(timeout, ACE_OS::gettimeofday()); };
  parts.cycleSeconds = [listUpdateInterval] { return listUpdateInterval; };
  parts.running = [] { return serviceRunning(); };
  return parts;
}

namespace {
MaintainThread& serviceThread() {
  static MaintainThread thread;
  return thread;
}
}  // namespace

void startMaintenanceThread(MaintenanceParts parts) { serviceThread().start(std::move(parts)); }

void stopMaintenanceThread() { serviceThread().stop(); }

}  // namespace tavok
