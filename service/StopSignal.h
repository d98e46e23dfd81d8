#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tavok {

// A stop request a sleeping thread wakes up for. Any thread.
class StopSignal {
 public:
  void request();
  void reset();
  bool requested();
  // Sleeps for the time or until a stop is requested; true when requested.
  bool waitFor(std::chrono::milliseconds time);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool requested_ = false;  // Guarded by mutex_.
};

}  // namespace tavok
