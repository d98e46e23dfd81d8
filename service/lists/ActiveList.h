#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "service/lists/KeySet.h"

namespace tavok {

// The list a checker tests, published whole: a replaced set is swapped for
// the new one at once, so a lookup never waits for a reload and never sees a
// set half built, and the old set lives on until its last reader lets go.
// Empty until the first set is adopted. All members: any thread.
//
// Each thread keeps the set it last saw of each list with that set's
// version; a lookup reads only the version, shared by all threads, and
// takes the lock only when a newer set was published since.
class ActiveList {
 public:
  ActiveList();
  ActiveList(const ActiveList&) = delete;
  ActiveList& operator=(const ActiveList&) = delete;

  // The set in force for the calling thread. The reference stays good until
  // this thread's next current() (a newer set then replaces it).
  const KeySet& current() const;
  // A copy of the set in force.
  std::shared_ptr<const KeySet> snapshot() const;
  void replace(std::shared_ptr<const KeySet> set);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const KeySet> set_;  // Guarded by mutex_.
  // Changes with every replace; unique in the process, so it also tells the
  // lists apart.
  std::atomic<uint64_t> version_;
};

}  // namespace tavok
