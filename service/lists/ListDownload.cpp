#include "service/lists/ListDownload.h"

#include <chrono>

#include "service/services.h"
#include "utility/log/RunLog.h"
#include "utility/net/HttpClient.h"
#include "utility/text/PathHelpers.h"

namespace tavok {

namespace {

constexpr SettingAt kModule{SettingMoment::EachStart, SettingFile::Module};
constexpr SettingBound kBound = SettingBound::PositiveOrDefault;

constexpr SettingKey<ListDownloadBounds> kRows[] = {
    intKey(kModule, "common", "list-download-timeout", ListDownloadBounds::kDefaultSeconds,
           &ListDownloadBounds::seconds, kBound),
    intKey(kModule, "common", "list-download-max-mb", ListDownloadBounds::kDefaultMiB,
           &ListDownloadBounds::mib, kBound),
};

}  // namespace

std::span<const SettingKey<ListDownloadBounds>> listDownloadSettingKeys() { return kRows; }

ListDownloadBounds readListDownloadBounds() {
  ListDownloadBounds bounds;
  readSettings(listDownloadSettingKeys(), bounds);
  return bounds;
}

int downloadList(const std::string& url, const std::string& path,
                 const ListDownloadBounds& bounds) {
  if (!serviceRunning()) return -1;
  HttpLimits limits;
  limits.deadline = std::chrono::seconds(bounds.seconds);
  limits.maxBodyBytes = uint64_t(bounds.mib) << 20;
  limits.keepGoing = [] { return serviceRunning(); };
  const int64_t before = fileSizeOf(path);
  const int result = saveHttpFile(url, path, limits);
  if (result == 0 && before > 0 && fileSizeOf(path) == 0)
    writeLogLine("下载的名单为空，%s 原有的 %lld 字节已被清空\n", path.c_str(),
                 static_cast<long long>(before));
  return result;
}

}  // namespace tavok
