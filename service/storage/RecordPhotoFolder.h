#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace tavok {

// The photo folder "img" of the layer's current folder, held open: a
// record's photo is looked at with one stat relative to the held folder
// instead of a walk of its whole path, and still for every record, so a
// photo that appears later is found for the next record. refresh(), once
// for a batch of records, resolves the folder again when the current
// folder changed, while there is no img folder, and when the held one's
// ctime changed: a folder removed (no link
// left), renamed away (so another can take its name) or with entries made
// or removed. A ctime less than a second older than its reading is not
// trusted (a change within the file system's clock tick would not show):
// the folder is resolved again until it is. While the held folder's ctime
// is the trusted one read when it was resolved, no entry was made or
// removed in it since, so a name found missing is missing still: it is
// remembered and not looked up again (one fstat of the held folder a look
// instead). Any thread.
class RecordPhotoFolder {
 public:
  RecordPhotoFolder() = default;
  ~RecordPhotoFolder();
  RecordPhotoFolder(const RecordPhotoFolder&) = delete;
  RecordPhotoFolder& operator=(const RecordPhotoFolder&) = delete;

  // Resolves the folder again when it changed (see above); the folder is
  // first resolved by the first refresh.
  void refresh();
  // True when both names were found missing and the folder is unchanged
  // since: one fstat for the two looks.
  bool knownMissing(const std::string& name, const std::string& other);
  // True when img/<name> exists (name without a '/').
  bool exists(const std::string& name);
  // img/<name> opened for reading, or -1 with errno; the caller closes it.
  int openFile(const std::string& name);
  // The size of img/<name>, -1 when it cannot be seen.
  int64_t fileSize(const std::string& name);

 private:
  void resolveLocked(const std::string& folder);
  void closeLocked();
  bool unchangedLocked();
  bool knownMissingLocked(const std::string& name);
  void noteMissingLocked(const std::string& name, int error);

  std::mutex m_;
  std::string folder_;        // Guarded by m_. The current folder resolved.
  int imageFd_ = -1;          // Guarded by m_. -1: no img folder there.
  struct timespec ctime_ {};  // Guarded by m_. The held folder's, when resolved.
  bool trusted_ = false;      // Guarded by m_.
  // Names seen missing since, a fixed table of slots chosen by the name's
  // hash (a later name takes an earlier one's slot); a slot counts while
  // its generation is the current one. Guarded by m_.
  struct MissingName {
    std::string name;
    uint64_t generation = 0;
  };
  std::vector<MissingName> missing_ = std::vector<MissingName>(1024);
  uint64_t generation_ = 1;  // Guarded by m_.
  bool isMissingLocked(const std::string& name) const;
};

}  // namespace tavok
