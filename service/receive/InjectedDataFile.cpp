#include "service/receive/InjectedDataFile.h"

#include "platform/Paths.h"

namespace tavok {

bool InjectedDataFile::present() {
  const std::string path = platform::systemPath(name_);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_ || path != file_->systemPath() || file_->folderGone())
    file_ = std::make_unique<platform::WatchedFile>(path);
  struct stat st {};
  if (file_->mayHaveChanged()) present_ = file_->stat(st);
  return present_;
}

}  // namespace tavok
