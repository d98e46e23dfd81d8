#pragma once
#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace tavok {

class MsgRecord;

// The business-serial rule of application 1: a card passes once per
// business serial. The serials used so far are kept in a set and, one per
// line, in a file that keeps them across restarts. All members: any thread;
// one lock covers the load, the test, the insert and the append, so of
// several swipes with one serial exactly one passes.
class BusinessSerialRule {
 public:
  using SerialLookup = std::function<std::string(const std::string& cardNo)>;
  // path: the used-serial file (GBK, relative to the current folder).
  BusinessSerialRule(SerialLookup lookup, std::string path);

  // 0 pass (the serial is now used), 1 refuse: no serial for the card, the
  // serial used before, or the file cannot be appended to (the serial then
  // stays used until restart).
  int check(const MsgRecord& record);

 private:
  void loadOnce();  // Guarded by mutex_.

  const SerialLookup lookup_;
  const std::string path_;
  std::mutex mutex_;
  bool loaded_ = false;         // Guarded by mutex_.
  std::set<std::string> used_;  // Guarded by mutex_.
};

}  // namespace tavok
