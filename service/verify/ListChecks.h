#pragma once
#include <mutex>

#include "service/lists/OneTimeWhiteList.h"
#include "service/lists/UserTable.h"
#include "service/verify/BlackListCheck.h"
#include "service/verify/OnlineCheck.h"
#include "service/verify/WhiteListCheck.h"
#include "utility/parsing/MsgRecord.h"

namespace tavok {

// The lists and their checks, which outlive every run so that the lists a
// run adopted are still in force at the next start: the list lock, the user
// table, the known controller ids, the online check's signed texts and the
// two checks, made in the order of
// the members below and destroyed in the reverse (the checks try the lock
// and read the table). The door
// service's object is made with the service object (bizHandler()); a test
// makes its own. Any thread.
class ListChecks {
 public:
  ListChecks();
  ListChecks(const ListChecks&) = delete;
  ListChecks& operator=(const ListChecks&) = delete;

  // The list lock (ListRebuild.h says who holds it).
  std::mutex& listLock() { return listLock_; }
  UserTable& userTable() { return userTable_; }
  // The user table as the record parser's lookup.
  const UserLookupFn& userLookup() const { return userLookup_; }
  KnownGlobalIds& globalIds() { return globalIds_; }
  OnlineSignedTexts& onlineSignedTexts() { return onlineSignedTexts_; }
  WhiteListCheck& white() { return white_; }
  BlackListCheck& black() { return black_; }

 private:
  std::mutex listLock_;
  UserTable userTable_;
  const UserLookupFn userLookup_;
  KnownGlobalIds globalIds_;
  OnlineSignedTexts onlineSignedTexts_;
  WhiteListCheck white_;
  BlackListCheck black_;
};

}  // namespace tavok
