/*
 * Publishes a list as an immutable set plus a version and lets each thread cache the sets it
 * reads. replace swaps both under the lock; current compares versions first and locks only to
 * refresh its thread's slot.
 */
#include "service/lists/ActiveList.h"

#include <array>

namespace tavok {

namespace {

std::atomic<uint64_t> gVersions{0};

uint64_t nextVersion() { return gVersions.fetch_add(1, std::memory_order_relaxed) + 1; }

// The sets this thread saw last, one slot a list (a thread uses few lists).
struct SeenSet {
  const void* list = nullptr;
  uint64_t version = 0;
  std::shared_ptr<const KeySet> set;
};
constexpr std::size_t kSeenSlots = 4;
thread_local std::array<SeenSet, kSeenSlots> tSeen;
thread_local std::size_t tNextSlot = 0;

}  // namespace

ActiveList::ActiveList() : set_(std::make_shared<const KeySet>()), version_(nextVersion()) {}

const KeySet& ActiveList::current() const {
  const uint64_t version = version_.load(std::memory_order_acquire);
  SeenSet* slot = nullptr;
  for (SeenSet& seen : tSeen) {
    if (seen.list != this) continue;
    if (seen.version == version) return *seen.set;
    slot = &seen;
  }
  // With four slots, a fifth list evicts an earlier one, which then needs the lock again.
  if (slot == nullptr) slot = &tSeen[tNextSlot++ % kSeenSlots];
  std::lock_guard<std::mutex> lock(mutex_);
  slot->list = this;
  slot->set = set_;
  // Read again under the lock so that it belongs to the set just copied.
  slot->version = version_.load(std::memory_order_relaxed);
  return *slot->set;
}

std::shared_ptr<const KeySet> ActiveList::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_;
}

void ActiveList::replace(std::shared_ptr<const KeySet> set) {
  // Declared before the lock, so it is destroyed after the unlock: freeing a large set then holds
  // up no reader.
  std::shared_ptr<const KeySet> old;
  std::lock_guard<std::mutex> lock(mutex_);
  old = std::move(set_);
  set_ = std::move(set);
  version_.store(nextVersion(), std::memory_order_release);
}

}  // namespace tavok
