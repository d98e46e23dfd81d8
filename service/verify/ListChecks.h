#pragma once
#include <mutex>

#include "service/lists/OneTimeWhiteList.h"
#include "service/verify/BlackListCheck.h"
#include "service/verify/WhiteListCheck.h"

namespace tavok {

// The lists and their checks, which outlive every run so that the lists a
// run adopted are still in force at the next start: the list lock, the
// known controller ids and the two checks, made in the order of the members
// below and destroyed in the reverse (the checks try the lock). The door
// service's object is made with the service object (bizHandler()); a test
// makes its own. Any thread.
class ListChecks {
 public:
  ListChecks();
  ListChecks(const ListChecks&) = delete;
  ListChecks& operator=(const ListChecks&) = delete;

  // The list lock (ListRebuild.h says who holds it).
  std::mutex& listLock() { return listLock_; }
  KnownGlobalIds& globalIds() { return globalIds_; }
  WhiteListCheck& white() { return white_; }
  BlackListCheck& black() { return black_; }

 private:
  std::mutex listLock_;
  KnownGlobalIds globalIds_;
  WhiteListCheck white_;
  BlackListCheck black_;
};

}  // namespace tavok
