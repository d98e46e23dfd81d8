#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "platform/FileWatch.h"

namespace tavok {

// Whether a file of the current folder is there, looked at before every
// read's data is handled: the folder's watch tells when the file may have
// come or gone, so a read pays a stat only then (and at every read where
// the folder cannot be watched). Made again when the current folder
// changes or is moved away. Any thread.
class InjectedDataFile {
 public:
  // name: a path relative to the current folder (".\\socket-msg.txt").
  explicit InjectedDataFile(std::string name) : name_(std::move(name)) {}

  bool present();

 private:
  const std::string name_;
  std::mutex mutex_;
  std::string systemPath_;                      // Guarded by mutex_: the path the watch is for.
  std::unique_ptr<platform::FileWatch> watch_;  // Guarded by mutex_.
  bool present_ = false;                        // Guarded by mutex_.
};

}  // namespace tavok
