#include "service/messages/ProcessorSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/WatchedFile.h"
#include "utility/config/Config.h"
#include "utility/config/ReadOnceSettings.h"

namespace tavok {

namespace {

constexpr SettingKey<ProcessorSettings> kRows[] = {
    intKey(SettingAt{SettingMoment::Once, SettingFile::Host}, "common", "enable-allocId", 0,
           &ProcessorSettings::enableAllocId),
    intKey(SettingAt{SettingMoment::Once, SettingFile::Module}, "net", "save-bad-package", 1,
           &ProcessorSettings::saveBadPackage),
};

constexpr SettingKey<ProcessorFileSettings> kFileRows[] = {
    intKey(SettingAt{SettingMoment::EachCall, SettingFile::Module}, "common", "save-asyn-rec", 2,
           &ProcessorFileSettings::saveAsyncRecord),
    textKey(SettingAt{SettingMoment::Once, SettingFile::Host}, "common", "allocId-resp-cmd", 1023,
            &ProcessorFileSettings::allocIdResponse, "setId=%d;setIp=192.168.0.1%02d;setIpAlloc=0"),
};
const SettingPlace& kSaveAsyncPlace = kFileRows[0].place;
const SettingPlace& kAllocIdPlace = kFileRows[1].place;

ProcessorSettings loadProcessorSettings() {
  ProcessorSettings s;
  readSettings(processorSettingKeys(), s);
  return s;
}

ReadOnceSettings<ProcessorSettings>& settingsCache() {
  static ReadOnceSettings<ProcessorSettings> cache(loadProcessorSettings);
  return cache;
}

// The value of save-asyn-rec with the file state it was read from.
struct FileStamp {
  std::string path;
  bool exists = false;
  struct timespec modified {};
  off_t size = 0;
  // Any difference counts as a change, also an older time or a file that has appeared or gone.
  // Size and nanoseconds help to tell apart two writes within one second.
  bool operator==(const FileStamp& o) const {
    return path == o.path && exists == o.exists && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && size == o.size;
  }
};

// The file looked at: its path and, for an absolute path, the file held
// and watched (WatchedFile), so the check at every record reads the watch
// and stats one name in the held folder only after the file may have
// changed. A relative path is resolved again at every look.
struct HeldFile {
  std::string path;
  std::unique_ptr<platform::WatchedFile> watched;  // absolute paths only
  std::string systemPath;                          // relative paths
  HeldFile(std::string text, std::string system) : path(std::move(text)) {
    if (absolute())
      watched = std::make_unique<platform::WatchedFile>(std::move(system));
    else
      systemPath = std::move(system);
  }
  bool absolute() const { return !path.empty() && path.front() == '/'; }
  bool mayHaveChanged() const { return !watched || watched->mayHaveChanged(); }
  // Still names what the path names: not after its folder was moved away.
  bool current(const std::string& asked) const {
    return path == asked && watched && !watched->folderGone();
  }
};

FileStamp stampOf(const HeldFile& file) {
  FileStamp stamp;
  stamp.path = file.path;
  struct stat st {};
  const bool found =
      file.watched ? file.watched->stat(st) : ::stat(file.systemPath.c_str(), &st) == 0;
  if (found) {
    stamp.exists = true;
    stamp.modified = st.st_mtim;
    stamp.size = st.st_size;
  }
  return stamp;
}

std::mutex gSaveAsyncMutex;
bool gSaveAsyncKnown = false;
FileStamp gSaveAsyncStamp;
// The last path looked at: kept while it is the same absolute path, so its
// system form and its watch are made again only when the path changes.
std::unique_ptr<HeldFile> gSaveAsyncFile;
int gSaveAsyncValue = 2;

}  // namespace

std::span<const SettingKey<ProcessorSettings>> processorSettingKeys() { return kRows; }
std::span<const SettingKey<ProcessorFileSettings>> processorFileSettingKeys() { return kFileRows; }
ProcessorSettings processorSettings() { return settingsCache().get(); }

// The file is looked at again only when its watch saw it change (or when
// it has no watch), and read again when its state changed. The look runs
// under the lock, so a worker never takes the old value after another
// worker took the change's event from the watch.
int saveAsyncRecordSetting() {
  const std::string path = moduleConfigPath();
  std::lock_guard<std::mutex> lock(gSaveAsyncMutex);
  if (!gSaveAsyncFile || !gSaveAsyncFile->current(path))
    gSaveAsyncFile = std::make_unique<HeldFile>(path, platform::systemPath(path));
  if (!gSaveAsyncFile->mayHaveChanged() && gSaveAsyncKnown) return gSaveAsyncValue;
  const FileStamp stamp = stampOf(*gSaveAsyncFile);
  if (!gSaveAsyncKnown || !(stamp == gSaveAsyncStamp)) {
    gSaveAsyncValue = readSettingInt(kSaveAsyncPlace, 0);
    gSaveAsyncStamp = stamp;
    gSaveAsyncKnown = true;
  }
  return gSaveAsyncValue;
}

std::string AllocIdResponseTemplate::get() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (text_.empty()) text_ = readSettingText(kAllocIdPlace, 0);
  return text_;
}

bool isAllocIdTemplateSafe(const std::string& format) {
  int conversions = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    ++i;
    if (i < format.size() && format[i] == '%') continue;
    while (i < format.size() && std::strchr("-+ #0", format[i]) != nullptr) ++i;
    while (i < format.size() &&
           (std::isdigit(static_cast<unsigned char>(format[i])) || format[i] == '.'))
      ++i;
    // This also refuses "*", which would take an extra argument for the width.
    if (i >= format.size() || std::strchr("diuxXo", format[i]) == nullptr) return false;
    if (++conversions > 2) return false;
  }
  return true;
}

}  // namespace tavok
