#pragma once
#include <memory>
#include <mutex>

#include "service/lists/ActiveList.h"
#include "service/services.h"

namespace tavok {

class MsgRecord;

// The black-list check behind BizHandler::isBlack: an 18-character number
// that begins with one of the ";"-separated [common] black-prefix texts is
// refused first; then the freshly loaded black set is adopted when the list
// lock can be had without waiting; then the number (never the name) is
// looked up in the active set. All members: any thread.
class BlackListCheck {
 public:
  // listLock: the list lock, only ever tried.
  explicit BlackListCheck(std::mutex& listLock) : listLock_(listLock) {}

  // pending: a freshly loaded black set waiting to be adopted. Guarded by
  // the list lock.
  bool isBlack(const BizHandler::Settings& settings, std::shared_ptr<const KeySet>& pending,
               const MsgRecord& record);
  std::shared_ptr<const KeySet> activeSet() const { return active_.snapshot(); }

 private:
  std::mutex& listLock_;
  ActiveList active_;
};

}  // namespace tavok
