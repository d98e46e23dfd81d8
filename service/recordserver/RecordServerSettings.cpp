#include "service/recordserver/RecordServerSettings.h"

#include <vector>

#include "platform/Profile.h"
#include "utility/config/Config.h"
#include "utility/config/ReadOnceSettings.h"

namespace tavok {

namespace {

// ".\config.ini": through the ini functions the host program's folder, given
// to the profile functions unchanged the current folder.
constexpr char kConfig[] = ".\\config.ini";
constexpr std::size_t kAddressRoom = 1024;
constexpr std::size_t kQueryRoom = 10240;
constexpr std::size_t kTimeRoom = 1024;

std::string currentFolderText(const char* section, const char* key, std::size_t room) {
  std::vector<char> buffer(room);
  const std::size_t n =
      platform::profileReadString(section, key, "", buffer.data(), buffer.size(), kConfig);
  return std::string(buffer.data(), n);
}

int loadReceiveTimeout() { return iniReadInt("updown", "timeouts", 10, kConfig); }

ReadOnceSettings<int>& receiveTimeout() {
  static ReadOnceSettings<int> settings(loadReceiveTimeout);
  return settings;
}

}  // namespace

RecordServerSettings readRecordServerSettings() {
  RecordServerSettings s;
  s.enabled = iniReadInt("updown", "enabled", 0, kConfig);
  s.ip = iniReadText("updown", "ip", "", kConfig, kAddressRoom);
  s.port = iniReadInt("updown", "port", 3000, kConfig);
  s.timeouts = iniReadInt("updown", "timeouts", 10, kConfig);
  s.index = iniReadInt("updown", "index", 0, kConfig);
  s.perCount = iniReadInt("updown", "per-count", 100, kConfig);
  s.lastUploadLog = currentFolderText("updown", "last-upload-log", kTimeRoom);
  s.uploadPerCount = platform::profileReadInt("db", "upload-per-count", 20, kConfig);
  s.loadstr = currentFolderText("db", "loadstr", kQueryRoom);
  return s;
}

bool recordServerEnabled() { return iniReadInt("updown", "enabled", 0, kConfig) != 0; }

int recordServerReceiveTimeout() {
  const int seconds = receiveTimeout().get();
  return seconds < 1 ? 1 : seconds;
}

void resetRecordServerSettingsForTests() { receiveTimeout().resetForTests(); }

bool writeDownloadIndex(int index) {
  return iniWriteString("updown", "index", std::to_string(index), kConfig) != 0;
}

bool writeLastUploadLog(const std::string& timeText) {
  return platform::profileWriteString("updown", "last-upload-log", timeText, kConfig);
}

}  // namespace tavok
