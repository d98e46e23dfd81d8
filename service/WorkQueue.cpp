#include "service/WorkQueue.h"

#include "platform/BriefLock.h"

namespace tavok {

void WorkQueue::put(void* const* items, std::size_t count) {
  if (count == 0) return;
  bool wake;
  {
    const std::unique_lock<std::mutex> lock = platform::lockBriefly(m_);
    const uint64_t group = nextGroup_++;
    for (std::size_t i = 0; i < count; ++i) items_.push_back(Entry{items[i], group});
    queued_.fetch_add(count, std::memory_order_relaxed);
    wake = waiting_ > 0;
  }
  if (wake) ready_.notify_one();
}

// With m_ held: false when there is nothing and wait is false.
bool WorkQueue::waitForItems(std::unique_lock<std::mutex>& lock, bool wait) {
  while (items_.empty()) {
    if (!wait) return false;
    ++waiting_;
    ready_.wait(lock);
    --waiting_;
  }
  return true;
}

bool WorkQueue::take(void*& item, bool wait) {
  std::unique_lock<std::mutex> lock = platform::lockBriefly(m_);
  if (!waitForItems(lock, wait)) return false;
  item = items_.front().item;
  items_.pop_front();
  queued_.fetch_sub(1, std::memory_order_relaxed);
  const bool next = wakeNext();
  lock.unlock();
  if (next) ready_.notify_one();
  return true;
}

bool WorkQueue::takeGroup(std::vector<void*>& group, bool wait) {
  std::unique_lock<std::mutex> lock = platform::lockBriefly(m_);
  if (!waitForItems(lock, wait)) return false;
  const uint64_t id = items_.front().group;
  while (!items_.empty() && items_.front().group == id) {
    group.push_back(items_.front().item);
    items_.pop_front();
  }
  const bool next = wakeNext();
  lock.unlock();
  if (next) ready_.notify_one();
  return true;
}

}  // namespace tavok
