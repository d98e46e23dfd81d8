#pragma once
#include <string>

namespace platform {

// Tells cheaply whether one file of a folder may have changed since the
// previous look: the folder is watched (inotify) for events naming the
// file, so a look is one read of the watch's queue instead of a path
// look-up. The kernel queues an event before the call that made the change
// returns, so a look made after a change always sees it.
//
// Only folders on local file systems are watched (changes made by another
// machine to a network file system raise no event); where the folder is
// not watched, or the watch cannot be made, every look says the file may
// have changed, and the caller looks at the file itself as before.
// One thread at a time (the owner serialises the looks).
class FileWatch {
 public:
  // folder: a system path; name: the file's name in it.
  FileWatch(const std::string& folder, std::string name);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // True at the first look, after an event naming the file or a lost event
  // (the watch's queue overflowed), and at every look once the folder
  // itself was moved or removed, or when it is not watched.
  bool mayHaveChanged();
  // The folder was moved or removed since the watch was made: a path that
  // named it may name another folder now.
  bool folderGone() const { return folderGone_; }
  bool watching() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string name_;
  bool first_ = true;
  bool folderGone_ = false;
};

}  // namespace platform
