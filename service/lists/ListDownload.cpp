#include "service/lists/ListDownload.h"

#include <chrono>

#include "platform/Profile.h"
#include "service/services.h"
#include "utility/log/RunLog.h"
#include "utility/net/HttpClient.h"
#include "utility/text/PathHelpers.h"

namespace tavok {

namespace {

int boundOrDefault(const std::string& path, const char* key, int defaultValue) {
  const int value = platform::profileReadInt("common", key, defaultValue, path);
  return value > 0 ? value : defaultValue;
}

}  // namespace

ListDownloadBounds readListDownloadBounds(const std::string& path) {
  ListDownloadBounds bounds;
  bounds.seconds = boundOrDefault(path, "list-download-timeout", bounds.seconds);
  bounds.mib = boundOrDefault(path, "list-download-max-mb", bounds.mib);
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
