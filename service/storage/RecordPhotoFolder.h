#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <mutex>
#include <string>

namespace tavok {

// The photo folder "img" of the layer's current folder, held open: a
// record's photo is looked at with one stat relative to the held folder
// instead of a walk of its whole path, and still for every record, so a
// photo that appears later is found for the next record. The current
// folder is held open too; a change of its entries (an img folder made,
// removed, renamed or replaced) changes its ctime, and the folders are then
// resolved again, as they are when the current folder changes. A ctime
// less than a second older than the resolution is not trusted (a change
// within the file system's clock tick would not show): the folders are
// resolved again until it is. Any thread.
class RecordPhotoFolder {
 public:
  RecordPhotoFolder() = default;
  ~RecordPhotoFolder();
  RecordPhotoFolder(const RecordPhotoFolder&) = delete;
  RecordPhotoFolder& operator=(const RecordPhotoFolder&) = delete;

  // True when img/<name> exists (name without a '/').
  bool exists(const std::string& name);
  // img/<name> opened for reading, or -1; the caller closes it.
  int openFile(const std::string& name);

 private:
  void heldLocked();
  void resolveLocked(const std::string& folder);
  void closeLocked();

  std::mutex m_;
  std::string folder_;       // Guarded by m_. The current folder resolved.
  int folderFd_ = -1;        // Guarded by m_.
  int imageFd_ = -1;         // Guarded by m_. -1: no img folder there.
  struct timespec ctime_{};  // Guarded by m_. The current folder's, when resolved.
  bool trusted_ = false;     // Guarded by m_.
};

}  // namespace tavok
