#include "service/recordserver/RecordServerSettings.h"

#include "platform/Profile.h"
#include "utility/config/Config.h"
#include "utility/config/ReadOnceSettings.h"

namespace tavok {

namespace {

// ".\config.ini": through the ini functions the host program's folder, given
// to the profile functions unchanged the current folder.
constexpr char kConfig[] = ".\\config.ini";
constexpr std::size_t kAddressRoom = 1023;
constexpr std::size_t kQueryRoom = 10239;
constexpr std::size_t kTimeRoom = 1023;

using Settings = RecordServerSettings;
constexpr SettingAt kHost{SettingMoment::EachCall, SettingFile::Host};
constexpr SettingAt kCurrent{SettingMoment::EachCall, SettingFile::CurrentFolder};
constexpr SettingKey<Settings> kRows[] = {
    intKey(kHost, "updown", "enabled", 0, &Settings::enabled),
    textKey(kHost, "updown", "ip", kAddressRoom, &Settings::ip),
    intKey(kHost, "updown", "port", 3000, &Settings::port),
    intKey(kHost, "updown", "timeouts", 10, &Settings::timeouts),
    intKey(kHost, "updown", "index", 0, &Settings::index),
    intKey(kHost, "updown", "per-count", 100, &Settings::perCount),
    textKey(kCurrent, "updown", "last-upload-log", kTimeRoom, &Settings::lastUploadLog),
    intKey(kCurrent, "db", "upload-per-count", 20, &Settings::uploadPerCount),
    textKey(kCurrent, "db", "loadstr", kQueryRoom, &Settings::loadstr),
};

constexpr SettingKey<RecordServerTimeout> kTimeoutRows[] = {
    intKey(SettingAt{SettingMoment::Once, SettingFile::Host}, "updown", "timeouts", 10,
           &RecordServerTimeout::timeouts),
};

int loadReceiveTimeout() {
  RecordServerTimeout s;
  readSettings(recordServerTimeoutSettingKeys(), s);
  return s.timeouts;
}

ReadOnceSettings<int>& receiveTimeout() {
  static ReadOnceSettings<int> settings(loadReceiveTimeout);
  return settings;
}

}  // namespace

std::span<const SettingKey<RecordServerSettings>> recordServerSettingKeys() { return kRows; }
std::span<const SettingKey<RecordServerTimeout>> recordServerTimeoutSettingKeys() {
  return kTimeoutRows;
}

RecordServerSettings readRecordServerSettings() {
  RecordServerSettings s;
  readSettings(recordServerSettingKeys(), s);
  return s;
}

// The enabled row alone.
bool recordServerEnabled() {
  RecordServerSettings s;
  readSettings(recordServerSettingKeys().first(1), s);
  return s.enabled != 0;
}

int recordServerReceiveTimeout() {
  const int seconds = receiveTimeout().get();
  return seconds < 1 ? 1 : seconds;
}

bool writeDownloadIndex(int index) {
  return iniWriteString("updown", "index", std::to_string(index), kConfig) != 0;
}

bool writeLastUploadLog(const std::string& timeText) {
  return platform::profileWriteString("updown", "last-upload-log", timeText, kConfig);
}

}  // namespace tavok
