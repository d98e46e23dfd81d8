#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace tavok {

// The queue of a worker pool: item pointers in the order they were put,
// several at once for one wake-up. A put wakes one waiting taker; a taker
// that leaves items behind while others wait wakes the next, so a batch
// spreads over the idle workers without its producer waking each of them.
// Never full and never closed (the pool bounds it and ends its workers with
// null items).
class WorkQueue {
 public:
  // Appends the items in order. Any thread.
  void put(void* const* items, std::size_t count);
  void put(void* item) { put(&item, 1); }
  // The oldest item, waiting for one when wait; false (no wait) when empty.
  // Any thread.
  bool take(void*& item, bool wait);
  // Items queued. Any thread.
  std::size_t size() const;

 private:
  mutable std::mutex m_;
  std::condition_variable ready_;
  std::deque<void*> items_;  // Guarded by m_.
  int waiting_ = 0;          // Guarded by m_: takers waiting for an item.
};

}  // namespace tavok
