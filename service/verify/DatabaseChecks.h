#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "service/services.h"
#include "service/verify/CheckClock.h"
#include "utility/config/SettingKey.h"

namespace tavok {

class MsgRecord;

// The checks that look facts up in the record database (database index
// appDbIndex, through the connection pool). Each statement is configuration;
// every value is bound.

// The pass-count and manual-entry checks of the chains, by the settings'
// statements (BizHandler::checkPassLimits and checkManualInAutoOut forward
// here). Holds a reference to the settings; they outlive it. Any thread.
class DatabaseChecks {
 public:
  // clock: the pass-count windows'.
  explicit DatabaseChecks(const BizHandler::Settings& settings,
                          CheckClockFn clock = checkClockSeconds);

  // True: within the pass limits counted over the window (0: since
  // midnight) for the direction ("0" inside, "1" entry, "2" exit); a limit
  // of 0 is not checked.
  bool checkPassLimits(const MsgRecord& record, int windowSeconds, int perCardLimit, int totalLimit,
                       const std::string& direction) const;
  // True: the card's last entry was opened by hand (or no statement is set).
  bool checkManualInAutoOut(const MsgRecord& record) const;

 private:
  const BizHandler::Settings& settings_;
  const CheckClockFn clock_;
};

// The business serial of a card by [app1] sql of the host program's
// config.ini (read at each lookup; the card number bound): the first column
// of the first row, "" when there is no row, no statement, or the database
// fails (logged).
std::string lookupApp1Serial(const std::string& cardNo);

// The people inside from the two counts of [db] checkremaintimes: entries
// a and all passes b since midnight, so b - a went out and 2a - b are in.
int64_t peopleInside(int64_t entries, int64_t passes);

// [app1] sql of the host program's config.ini, read at each lookup.
struct App1Settings {
  std::string sql;
};
std::span<const SettingKey<App1Settings>> app1SettingKeys();

}  // namespace tavok
