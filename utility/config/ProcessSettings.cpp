#include "utility/config/ProcessSettings.h"

#include <atomic>

namespace tavok {

namespace {

std::atomic<int> gAppId{0};
std::atomic<int> gAppDbIndex{0};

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

LoadTimeSettings readLoadTimeSettings() {
  LoadTimeSettings s;
  readSettings(loadTimeSettingKeys(), s);
  s.logSizeLimit = int64_t(s.logFileMaxSizeMb) * 1048576;
  return s;
}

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
