/*
 * Reads the message processor's settings from the host and module configuration files and caches
 * them in three ways. enable-allocId and save-bad-package are loaded together into a read-once
 * cache, save-asyn-rec is read again when the stamp of its file changes, and the allocation
 * template is kept once it is not empty. The last two each have a mutex that guards their cached
 * state.
 */
#include "service/messages/ProcessorSettings.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <mutex>

#include "platform/Paths.h"
#include "platform/Profile.h"
#include "utility/base/Config.h"
#include "utility/base/ReadOnceSettings.h"

namespace tavok {

namespace {

constexpr const char* kHostConfig = ".\\config.ini";

ProcessorSettings loadProcessorSettings() {
  ProcessorSettings s;
  s.enableAllocId = iniReadInt("common", "enable-allocId", 0, kHostConfig);
  s.saveBadPackage = platform::profileReadInt("net", "save-bad-package", 1, moduleConfigPath());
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

// A file that stat cannot find gives exists = false with zero time and size. Two such stamps of
// one path are equal, so a missing file is not read again on every call.
FileStamp stampOf(const std::string& path, const std::string& systemPath) {
  FileStamp stamp;
  stamp.path = path;
  struct stat st {};
  if (::stat(systemPath.c_str(), &st) == 0) {
    stamp.exists = true;
    stamp.modified = st.st_mtim;
    stamp.size = st.st_size;
  }
  return stamp;
}

std::mutex gSaveAsyncMutex;
bool gSaveAsyncKnown = false;
FileStamp gSaveAsyncStamp;
// The system form of the last path looked at: the same for the same
// absolute path, so it is made again only when the path changes.
std::string gSaveAsyncPath;
std::string gSaveAsyncSystemPath;
int gSaveAsyncValue = 2;

std::mutex gTemplateMutex;
std::string gTemplate;

}  // namespace

ProcessorSettings processorSettings() { return settingsCache().get(); }
void setProcessorSettingsForTests(const ProcessorSettings& s) { settingsCache().setForTests(s); }
void resetProcessorSettingsForTests() { settingsCache().resetForTests(); }

int saveAsyncRecordSetting() {
  const std::string path = moduleConfigPath();
  std::lock_guard<std::mutex> lock(gSaveAsyncMutex);
  // Only an absolute path keeps its system form; an empty or relative one is converted on each
  // call.
  if (path != gSaveAsyncPath || path.empty() || path.front() != '/') {
    gSaveAsyncPath = path;
    gSaveAsyncSystemPath = platform::systemPath(path);
  }
  // Taken before the value is read: if the file changes in between, the older stamp is stored and
  // the next call reads again. The other order could pair an old value with a new stamp.
  FileStamp stamp = stampOf(path, gSaveAsyncSystemPath);
  if (!gSaveAsyncKnown || !(stamp == gSaveAsyncStamp)) {
    gSaveAsyncValue = platform::profileReadInt("common", "save-asyn-rec", 2, path);
    gSaveAsyncStamp = stamp;
    gSaveAsyncKnown = true;
  }
  return gSaveAsyncValue;
}

std::string allocIdResponseTemplate() {
  std::lock_guard<std::mutex> lock(gTemplateMutex);
  if (gTemplate.empty())
    gTemplate = iniReadText("common", "allocId-resp-cmd",
                            "setId=%d;setIp=192.168.0.1%02d;setIpAlloc=0", kHostConfig, 1024);
  return gTemplate;
}

void resetAllocIdResponseTemplateForTests() {
  std::lock_guard<std::mutex> lock(gTemplateMutex);
  gTemplate.clear();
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
