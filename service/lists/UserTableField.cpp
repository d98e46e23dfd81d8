#include "service/lists/UserTableField.h"

namespace tavok {

// No user table is loaded yet: every lookup finds nothing.
std::string userTableField(const std::string& /*key*/, int /*field*/) { return std::string(); }

const UserLookupFn& userTableLookup() {
  static const UserLookupFn lookup = userTableField;
  return lookup;
}

}  // namespace tavok
