#include "utility/parsing/PacketDumps.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "utility/config/ReadOnceSettings.h"
#include "utility/log/RunLog.h"

namespace tavok {

namespace {

namespace fs = std::filesystem;

constexpr char kDumpFolder[] = ".\\xml\\";

constexpr SettingKey<PacketDumpSettings> kRows[] = {
    intKey(SettingAt{SettingMoment::Once, SettingFile::Module}, "net", "package-dump-max-files",
           kDefaultPacketDumpMaxFiles, &PacketDumpSettings::maxFiles),
};

int loadMaxFiles() {
  PacketDumpSettings s;
  readSettings(packetDumpSettingKeys(), s);
  return s.maxFiles < 0 ? 0 : s.maxFiles;
}

ReadOnceSettings<int>& maxFiles() {
  static ReadOnceSettings<int> limit(loadMaxFiles);
  return limit;
}

bool isDumpName(const std::string& name) {
  return name.size() > 8 && name.compare(0, 4, "msg-") == 0 &&
         name.compare(name.size() - 4, 4, ".bin") == 0;
}

// The dumps of one folder, oldest first. Guarded by mutex.
struct DumpIndex {
  std::mutex mutex;
  std::string folder;  // the system path the index was made for
  std::deque<std::string> names;
  std::unordered_set<std::string> known;
  bool boundReported = false;

  // Lists what the folder holds, so dumps of earlier runs count too.
  void scan(const std::string& systemFolder) {
    folder = systemFolder;
    names.clear();
    known.clear();
    boundReported = false;
    std::vector<std::pair<fs::file_time_type, std::string>> found;
    std::error_code error;
    for (fs::directory_iterator it(systemFolder, error), end; !error && it != end;
         it.increment(error)) {
      const std::string name = it->path().filename().string();
      std::error_code ignored;
      if (isDumpName(name) && it->is_regular_file(ignored))
        found.emplace_back(it->last_write_time(ignored), name);
    }
    std::sort(found.begin(), found.end());
    for (auto& entry : found) add(std::move(entry.second));
  }

  // The name becomes the newest, also when an older dump had it.
  void add(std::string name) {
    if (!known.insert(name).second) names.erase(std::find(names.begin(), names.end(), name));
    names.push_back(std::move(name));
  }

  void trimTo(std::size_t limit) {
    if (names.size() <= limit) return;
    if (!boundReported) {
      writeLogLine("网络通信：报文转储文件超过%d个，删除最早的文件\n", int(limit));
      boundReported = true;
    }
    while (names.size() > limit) {
      std::error_code ignored;
      fs::remove(fs::path(folder) / names.front(), ignored);
      known.erase(names.front());
      names.pop_front();
    }
  }
};

DumpIndex& dumpIndex() {
  static DumpIndex index;
  return index;
}

}  // namespace

std::span<const SettingKey<PacketDumpSettings>> packetDumpSettingKeys() { return kRows; }

void writePacketDump(const std::string& fileName, const void* bytes, std::size_t length) {
  const int limit = maxFiles().get();
  DumpIndex& index = dumpIndex();
  std::lock_guard<std::mutex> lock(index.mutex);
  const std::string folder = platform::systemPath(kDumpFolder);
  if (folder != index.folder) index.scan(folder);
  std::FILE* file = platform::openFile(kDumpFolder + fileName, "wb");
  if (file == nullptr) return;
  if (length > 0) std::fwrite(bytes, 1, length, file);
  std::fclose(file);
  index.add(fileName);
  if (limit > 0) index.trimTo(std::size_t(limit));
}

}  // namespace tavok
