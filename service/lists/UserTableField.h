#pragma once
#include <string>

#include "utility/parsing/MsgRecord.h"

namespace tavok {

// Field (0-20) of the user-table entry filed under key, "" when there is
// none. Every record the service parses looks its person up through here.
std::string userTableField(const std::string& key, int field);

// userTableField as the record parser's lookup.
const UserLookupFn& userTableLookup();

}  // namespace tavok
