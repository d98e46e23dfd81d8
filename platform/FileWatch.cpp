#include "platform/FileWatch.h"

#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace platform {

namespace {

// File systems whose every change passes this machine's kernel.
constexpr long kLocalFileSystems[] = {
    EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC,  BTRFS_SUPER_MAGIC,
    TMPFS_MAGIC,      F2FS_SUPER_MAGIC, OVERLAYFS_SUPER_MAGIC,
};

constexpr uint32_t kFileEvents =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kFolderEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

bool onLocalFileSystem(const std::string& folder) {
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) != 0) return false;
  return std::find(std::begin(kLocalFileSystems), std::end(kLocalFileSystems), long(fs.f_type)) !=
         std::end(kLocalFileSystems);
}

}  // namespace

FileWatch::FileWatch(const std::string& folder, std::string name) : name_(std::move(name)) {
  if (folder.empty() || name_.empty() || !onLocalFileSystem(folder)) return;
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  if (::inotify_add_watch(fd_, folder.c_str(), kFileEvents | kFolderEvents | IN_ONLYDIR) < 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FileWatch::~FileWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileWatch::mayHaveChanged() {
  if (fd_ < 0 || folderGone_) return true;
  bool changed = first_;
  first_ = false;
  alignas(struct inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;  // EAGAIN: nothing (more) queued
    for (ssize_t at = 0; at < n;) {
      struct inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* eventName = buffer + at + sizeof event;
      if (event.mask & IN_Q_OVERFLOW) changed = true;
      if (event.mask & kFolderEvents) folderGone_ = true;
      if ((event.mask & kFileEvents) && event.len > 0 && name_ == eventName) changed = true;
      at += ssize_t(sizeof event + event.len);
    }
  }
  return changed || folderGone_;
}

}  // namespace platform
