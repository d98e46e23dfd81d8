#pragma once
#include <mutex>
#include <optional>

namespace tavok {

// A settings record read once, on first use, under a lock. Every
// operation: Any thread.
template <class T>
class ReadOnceSettings {
 public:
  explicit ReadOnceSettings(T (*load)()) : load_(load) {}

  T get() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!value_) value_ = load_();
    return *value_;
  }

 private:
  T (*load_)();
  std::mutex mutex_;
  std::optional<T> value_;  // Guarded by mutex_.
};

}  // namespace tavok
