#pragma once
#include <string>
#include <utility>

#include "utility/parsing/MsgRecord.h"

namespace tavok {

// The two lookups of the process-wide user table (UserTable.h) by key text.

// Field (0-20) of the entry filed under key, "" when there is none or the
// index is out of range. Every record the service parses looks its person
// up through here.
std::string userTableField(const std::string& key, int field);

// Fields 7 and 8 (valid from, valid until) of the entry filed under key;
// two empty texts when there is none.
std::pair<std::string, std::string> userTableValidity(const std::string& key);

// userTableField as the record parser's lookup.
const UserLookupFn& userTableLookup();

}  // namespace tavok
