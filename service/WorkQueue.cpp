#include "service/WorkQueue.h"

#include "platform/BriefLock.h"

namespace tavok {

void WorkQueue::put(void* const* items, std::size_t count) {
  if (count == 0) return;
  bool wake;
  {
    const std::unique_lock<std::mutex> lock = platform::lockBriefly(m_);
    items_.insert(items_.end(), items, items + count);
    wake = waiting_ > 0;
  }
  if (wake) ready_.notify_one();
}

bool WorkQueue::take(void*& item, bool wait) {
  std::unique_lock<std::mutex> lock = platform::lockBriefly(m_);
  while (items_.empty()) {
    if (!wait) return false;
    ++waiting_;
    ready_.wait(lock);
    --waiting_;
  }
  item = items_.front();
  items_.pop_front();
  const bool wakeNext = !items_.empty() && waiting_ > 0;
  lock.unlock();
  if (wakeNext) ready_.notify_one();
  return true;
}

std::size_t WorkQueue::size() const {
  const std::unique_lock<std::mutex> lock = platform::lockBriefly(m_);
  return items_.size();
}

}  // namespace tavok
