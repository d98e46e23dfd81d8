#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace tavok {

// The queue of a worker pool: item pointers in the order they were put,
// several at once for one wake-up. A put wakes one waiting taker; a taker
// that leaves items behind while others wait wakes the next, so the work
// spreads over the idle workers without its producer waking each of them.
// Never full and never closed (the pool bounds it and ends its workers with
// null items).
//
// The items of one put are a group (one read's messages): takeGroup hands
// a worker the whole group, so one controller's messages of one read are
// handled in their order by one worker, and their answers leave together.
// The items of a taken group count as queued until the worker starts each.
class WorkQueue {
 public:
  // Appends the items in order, as one group. Any thread.
  void put(void* const* items, std::size_t count);
  void put(void* item) { put(&item, 1); }
  // The oldest item, waiting for one when wait; false (no wait) when empty.
  // Any thread.
  bool take(void*& item, bool wait);
  // The oldest item's whole group, appended in order to group; waits for
  // one when wait; false (no wait) when empty. Each item taken this way is
  // marked started by startTaken. Any thread.
  bool takeGroup(std::vector<void*>& group, bool wait);
  // One item of a taken group is started: it no longer counts as queued.
  void startTaken() { queued_.fetch_sub(1, std::memory_order_relaxed); }
  // Items queued, those of taken groups not started yet included. Any
  // thread.
  std::size_t size() const { return queued_.load(std::memory_order_relaxed); }

 private:
  struct Entry {
    void* item;
    uint64_t group;
  };
  // Called with m_ held, after items were taken: wakes another taker when
  // items are left.
  bool wakeNext() const { return !items_.empty() && waiting_ > 0; }
  bool waitForItems(std::unique_lock<std::mutex>& lock, bool wait);

  std::mutex m_;
  std::condition_variable ready_;
  std::deque<Entry> items_;  // Guarded by m_.
  uint64_t nextGroup_ = 0;   // Guarded by m_.
  int waiting_ = 0;          // Guarded by m_: takers waiting for an item.
  // Queued and taken-but-not-started items; changed by put, take and
  // startTaken.
  std::atomic<std::size_t> queued_{0};
};

}  // namespace tavok
