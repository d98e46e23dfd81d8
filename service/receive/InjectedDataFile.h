#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "platform/WatchedFile.h"

namespace tavok {

// Whether a file of the current folder is there, looked at before every
// read's data is handled: the folder's watch tells when the file may have
// come or gone, so a read pays a stat only then (and at every read where
// the folder cannot be watched). The watched file is made again when the
// current folder changes or is moved away. Any thread.
class InjectedDataFile {
 public:
  // name: a path relative to the current folder (".\\socket-msg.txt").
  explicit InjectedDataFile(std::string name) : name_(std::move(name)) {}

  bool present();

 private:
  const std::string name_;
  std::mutex mutex_;
  std::unique_ptr<platform::WatchedFile> file_;  // Guarded by mutex_.
  bool present_ = false;                         // Guarded by mutex_.
};

}  // namespace tavok
