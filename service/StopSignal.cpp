#include "service/StopSignal.h"

namespace tavok {

void StopSignal::request() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requested_ = true;
  }
  wake_.notify_all();
}

void StopSignal::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  requested_ = false;
}

bool StopSignal::requested() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requested_;
}

bool StopSignal::waitFor(std::chrono::milliseconds time) {
  std::unique_lock<std::mutex> lock(mutex_);
  return wake_.wait_for(lock, time, [this] { return requested_; });
}

}  // namespace tavok
