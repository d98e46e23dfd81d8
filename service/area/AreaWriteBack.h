#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tavok {

class AreaCardTables;

// Default of [common] area-write-back-ms.
constexpr int kAreaWriteBackMs = 1000;

// A thread that writes the area server's card tables back to their files
// at most once every `pace`, and a last time when it stops, so that no
// verification waits for a file. Made and stopped by the area server's
// owner.
class AreaWriteBack {
 public:
  AreaWriteBack(AreaCardTables& tables, std::chrono::milliseconds pace);
  ~AreaWriteBack();
  AreaWriteBack(const AreaWriteBack&) = delete;
  AreaWriteBack& operator=(const AreaWriteBack&) = delete;

  // Ends the thread after a last write-back; once. Any thread but its own.
  void stop();

 private:
  void run();

  AreaCardTables& tables_;
  const std::chrono::milliseconds pace_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // Guarded by mutex_.
  std::thread thread_;
};

}  // namespace tavok
