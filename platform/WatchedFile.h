#pragma once
#include <sys/stat.h>

#include <string>

#include "platform/FileWatch.h"

namespace platform {

// A file looked at again and again by its system path: its folder is held
// open, so a stat is of one name in it instead of a walk of the whole
// path, and watched (FileWatch), so a look needs no stat until the file
// may have changed. One thread at a time (the owner serialises the looks).
class WatchedFile {
 public:
  explicit WatchedFile(std::string systemPath);
  ~WatchedFile();
  WatchedFile(const WatchedFile&) = delete;
  WatchedFile& operator=(const WatchedFile&) = delete;

  const std::string& systemPath() const { return systemPath_; }
  // As FileWatch::mayHaveChanged: true whenever the file must be looked at.
  bool mayHaveChanged() { return watch_.mayHaveChanged(); }
  // The folder was moved or removed: the path may name another file now,
  // so the owner makes a new WatchedFile for it.
  bool folderGone() const { return watch_.folderGone(); }
  // stat of the file, in the held folder; false when it is not there.
  bool stat(struct stat& st) const;

 private:
  static std::string folderOf(const std::string& path);
  static std::string nameOf(const std::string& path);

  const std::string systemPath_;
  int folder_ = -1;
  const std::string name_;
  FileWatch watch_;
};

}  // namespace platform
