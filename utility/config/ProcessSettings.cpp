#include "utility/config/ProcessSettings.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace tavok {

namespace {

std::atomic<int> gAppId{0};
std::atomic<int> gAppDbIndex{0};

struct LoadTimeState {
  std::once_flag once;
  LoadTimeSettings settings;
};
std::unique_ptr<LoadTimeState>& loadTimeState() {
  static std::unique_ptr<LoadTimeState> state = std::make_unique<LoadTimeState>();
  return state;
}

constexpr SettingAt kLoadTime{SettingMoment::Once, SettingFile::Host};
constexpr SettingKey<LoadTimeSettings> kLoadTimeRows[] = {
    intKey(kLoadTime, "options", "tavok-debug-enabled", 0, &LoadTimeSettings::debugEnabledSetting),
    intKey(kLoadTime, "options", "force-callback-return0", 1,
           &LoadTimeSettings::forceCallbackReturn0),
    intKey(kLoadTime, "net", "common-dev-admin-port", 65534, &LoadTimeSettings::commonDevAdminPort),
    intKey(kLoadTime, "options", "log-file-max-size", 15360, &LoadTimeSettings::logFileMaxSizeMb),
};

// appid first: it names the section of db.
constexpr SettingKey<StartTimeSettings> kStartTimeRows[] = {
    intKey(SettingAt{SettingMoment::EachStart, SettingFile::Module}, "app", "appid", 0,
           &StartTimeSettings::appId),
    intKey(SettingAt{SettingMoment::EachStart, SettingFile::Module, SettingSection::IndexedOnly},
           "app", "db", 0, &StartTimeSettings::appDbIndex),
};

}  // namespace

const LoadTimeSettings& loadTimeSettings() {
  LoadTimeState& state = *loadTimeState();
  std::call_once(state.once, [&state] {
    LoadTimeSettings& s = state.settings;
    readSettings(loadTimeSettingKeys(), s);
    s.logSizeLimit = int64_t(s.logFileMaxSizeMb) * 1048576;
  });
  return state.settings;
}

// Not for concurrent use: references handed out before stay valid only
// until the reset.
void resetLoadTimeSettingsForTests() { loadTimeState() = std::make_unique<LoadTimeState>(); }

int appId() { return gAppId.load(); }
int appDbIndex() { return gAppDbIndex.load(); }

std::span<const SettingKey<LoadTimeSettings>> loadTimeSettingKeys() { return kLoadTimeRows; }
std::span<const SettingKey<StartTimeSettings>> startTimeSettingKeys() { return kStartTimeRows; }

void readStartTimeSettings() {
  const std::span<const SettingKey<StartTimeSettings>> rows = startTimeSettingKeys();
  StartTimeSettings s;
  readSettings(rows.first(1), s, 0);
  readSettings(rows.subspan(1), s, s.appId);
  gAppId = s.appId;
  gAppDbIndex = s.appDbIndex;
}

}  // namespace tavok
