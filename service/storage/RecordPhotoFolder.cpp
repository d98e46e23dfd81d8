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
  imageFd_ = -1;
}

void RecordPhotoFolder::resolveLocked(const std::string& folder) {
  closeLocked();
  folder_ = folder;
  trusted_ = false;
  const std::string path = platform::systemPath(folder + "/img");
  imageFd_ = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (imageFd_ < 0 || ::fstat(imageFd_, &st) != 0) return;
  ctime_ = st.st_ctim;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  trusted_ = now.tv_sec - ctime_.tv_sec > kTrustedAge;
}

void RecordPhotoFolder::refresh() {
  std::lock_guard<std::mutex> lock(m_);
  const std::string folder = platform::currentFolder();
  if (imageFd_ >= 0 && trusted_ && folder == folder_) {
    struct stat st {};
    if (::fstat(imageFd_, &st) == 0 && st.st_nlink > 0 && sameTime(st.st_ctim, ctime_)) return;
  }
  resolveLocked(folder);
}

bool RecordPhotoFolder::exists(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_);
  struct stat st {};
  return imageFd_ >= 0 && ::fstatat(imageFd_, name.c_str(), &st, 0) == 0;
}

int RecordPhotoFolder::openFile(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_);
  return imageFd_ < 0 ? -1 : ::openat(imageFd_, name.c_str(), O_RDONLY | O_CLOEXEC);
}

int64_t RecordPhotoFolder::fileSize(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_);
  struct stat st {};
  if (imageFd_ < 0 || ::fstatat(imageFd_, name.c_str(), &st, 0) != 0) return -1;
  return st.st_size;
}

}  // namespace tavok
