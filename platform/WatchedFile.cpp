#include "platform/WatchedFile.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

std::string WatchedFile::folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string WatchedFile::nameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

WatchedFile::WatchedFile(std::string systemPath)
    : systemPath_(std::move(systemPath)),
      name_(nameOf(systemPath_)),
      watch_(folderOf(systemPath_), name_) {
  const std::string folder = folderOf(systemPath_);
  if (!folder.empty()) folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

WatchedFile::~WatchedFile() {
  if (folder_ >= 0) ::close(folder_);
}

bool WatchedFile::stat(struct stat& st) const {
  const int found =
      folder_ >= 0 ? ::fstatat(folder_, name_.c_str(), &st, 0) : ::stat(systemPath_.c_str(), &st);
  return found == 0;
}

}  // namespace platform
