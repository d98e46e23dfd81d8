#pragma once
#include <mutex>

namespace platform {

// Takes a mutex that its holders keep only for a moment: a few tries
// first, and a sleep on it only when it stays held. A sleep and the wake-up
// that ends it cost more than such a hold (a wake-up of another processor
// is dearest on a virtual machine). The returned lock owns the mutex.
inline std::unique_lock<std::mutex> lockBriefly(std::mutex& mutex) {
  constexpr int kTries = 64;
  for (int i = 0; i < kTries; ++i) {
    if (mutex.try_lock()) return std::unique_lock<std::mutex>(mutex, std::adopt_lock);
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  return std::unique_lock<std::mutex>(mutex);
}

}  // namespace platform
