#include "service/receive/InjectedDataFile.h"

#include <sys/stat.h>

#include "platform/Paths.h"

namespace tavok {

bool InjectedDataFile::present() {
  const std::string path = platform::systemPath(name_);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!watch_ || path != systemPath_ || watch_->folderGone()) {
    const std::size_t slash = path.rfind('/');
    systemPath_ = path;
    watch_ = std::make_unique<platform::FileWatch>(
        slash == std::string::npos ? std::string() : path.substr(0, slash),
        path.substr(slash == std::string::npos ? 0 : slash + 1));
  }
  struct stat st {};
  if (watch_->mayHaveChanged()) present_ = ::stat(path.c_str(), &st) == 0;
  return present_;
}

}  // namespace tavok
