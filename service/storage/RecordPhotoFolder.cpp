#include "service/storage/RecordPhotoFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/Paths.h"

namespace tavok {

namespace {

constexpr time_t kTrustedAge = 1;  // seconds a ctime must be older than its reading

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

RecordPhotoFolder::~RecordPhotoFolder() { closeLocked(); }

void RecordPhotoFolder::closeLocked() {
  if (imageFd_ >= 0) ::close(imageFd_);
  if (folderFd_ >= 0) ::close(folderFd_);
  imageFd_ = -1;
  folderFd_ = -1;
}

void RecordPhotoFolder::resolveLocked(const std::string& folder) {
  closeLocked();
  folder_ = folder;
  trusted_ = false;
  folderFd_ = ::open(platform::systemPath(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (folderFd_ < 0 || ::fstat(folderFd_, &st) != 0) return;
  ctime_ = st.st_ctim;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  trusted_ = now.tv_sec - ctime_.tv_sec > kTrustedAge;
  imageFd_ = ::openat(folderFd_, "img", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

void RecordPhotoFolder::heldLocked() {
  const std::string folder = platform::currentFolder();
  if (folderFd_ >= 0 && trusted_ && folder == folder_) {
    struct stat st {};
    if (::fstat(folderFd_, &st) == 0 && st.st_nlink > 0 && sameTime(st.st_ctim, ctime_)) return;
  }
  resolveLocked(folder);
}

bool RecordPhotoFolder::exists(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_);
  heldLocked();
  struct stat st {};
  return imageFd_ >= 0 && ::fstatat(imageFd_, name.c_str(), &st, 0) == 0;
}

int RecordPhotoFolder::openFile(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_);
  heldLocked();
  return imageFd_ < 0 ? -1 : ::openat(imageFd_, name.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace tavok
