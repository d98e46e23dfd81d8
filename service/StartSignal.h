#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tavok {

// How a start of the door service ended, told by the door-service thread to
// the host thread that started it (serviceStartFailed: State::Failed).
// Every operation: Any thread.
class StartSignal {
 public:
  enum class State { Pending, Running, Failed, Ended };

  void reset() { set(State::Pending); }
  void running() { set(State::Running); }
  void failed() { set(State::Failed); }
  // The run ended; a start still waiting learns it failed to come up.
  void ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::Pending)
      state_ = State::Failed;
    else if (state_ == State::Running)
      state_ = State::Ended;
    changed_.notify_all();
  }
  State state() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
  }
  // Waits until the state is no longer Pending, at most `limit`.
  State waitOutcome(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return state_ != State::Pending; });
    return state_;
  }

 private:
  void set(State s) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = s;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Pending;  // Guarded by mutex_.
};

// The one signal of the process's door service.
StartSignal& doorServiceStartSignal();

}  // namespace tavok
