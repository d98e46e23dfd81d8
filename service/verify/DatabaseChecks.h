#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "utility/config/SettingKey.h"

namespace tavok {

// The checks that look facts up in the record database (database index
// appDbIndex, through the connection pool), besides BizHandler's
// checkPassLimits and checkManualInAutoOut. Each statement is configuration;
// every value is bound.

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
