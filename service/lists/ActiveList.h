#pragma once
#include <atomic>
#include <memory>

#include "service/lists/KeySet.h"

namespace tavok {

// The list a checker tests, published whole: a lookup takes the set in
// force as a snapshot, so it never waits for a reload and never sees a set
// half built, and a replaced set lives on until its last reader lets go.
// Empty until the first set is adopted. All members: any thread.
class ActiveList {
 public:
  ActiveList() : set_(std::make_shared<const KeySet>()) {}
  ActiveList(const ActiveList&) = delete;
  ActiveList& operator=(const ActiveList&) = delete;

  std::shared_ptr<const KeySet> snapshot() const { return set_.load(std::memory_order_acquire); }
  void replace(std::shared_ptr<const KeySet> set) {
    set_.store(std::move(set), std::memory_order_release);
  }

 private:
  std::atomic<std::shared_ptr<const KeySet>> set_;
};

}  // namespace tavok
