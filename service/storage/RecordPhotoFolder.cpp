#include "service/storage/RecordPhotoFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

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
  ++generation_;  // every name forgotten
}

bool RecordPhotoFolder::isMissingLocked(const std::string& name) const {
  const MissingName& slot = missing_[std::hash<std::string>{}(name) % missing_.size()];
  return slot.generation == generation_ && slot.name == name;
}

// True while the held folder's ctime is the trusted one of its resolving;
// otherwise the names remembered missing are forgotten.
bool RecordPhotoFolder::unchangedLocked() {
  struct stat st {};
  if (imageFd_ >= 0 && trusted_ && ::fstat(imageFd_, &st) == 0 && sameTime(st.st_ctim, ctime_))
    return true;
  ++generation_;
  return false;
}

// The folder is looked at only for a name remembered missing.
bool RecordPhotoFolder::knownMissingLocked(const std::string& name) {
  return isMissingLocked(name) && unchangedLocked();
}

bool RecordPhotoFolder::knownMissing(const std::string& name, const std::string& other) {
  std::lock_guard<std::mutex> lock(m_);
  return isMissingLocked(name) && isMissingLocked(other) && unchangedLocked();
}

// Called after a look failed with error. The folder is not looked at
// here: a name is taken as missing only while the folder's ctime is still
// the one of its resolving, and an entry made before the failed look, as
// after it, has changed that ctime.
void RecordPhotoFolder::noteMissingLocked(const std::string& name, int error) {
  if (error != ENOENT || !trusted_) return;
  MissingName& slot = missing_[std::hash<std::string>{}(name) % missing_.size()];
  slot.name = name;
  slot.generation = generation_;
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
  if (imageFd_ < 0 || knownMissingLocked(name)) return false;
  struct stat st {};
  if (::fstatat(imageFd_, name.c_str(), &st, 0) == 0) return true;
  noteMissingLocked(name, errno);
  return false;
}

int RecordPhotoFolder::openFile(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_);
  if (imageFd_ < 0) return -1;
  if (knownMissingLocked(name)) {
    errno = ENOENT;
    return -1;
  }
  const int fd = ::openat(imageFd_, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) return fd;
  const int error = errno;
  noteMissingLocked(name, error);
  errno = error;
  return -1;
}

int64_t RecordPhotoFolder::fileSize(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_);
  struct stat st {};
  if (imageFd_ < 0 || ::fstatat(imageFd_, name.c_str(), &st, 0) != 0) return -1;
  return st.st_size;
}

}  // namespace tavok
