/*
 * Forwards field and validity lookups by key to the process-wide user table, and offers the field
 * lookup as a ready-made function object.
 */
#include "service/lists/UserTableField.h"

#include "service/lists/UserTable.h"

namespace tavok {

std::string userTableField(const std::string& key, int field) {
  return userTable().field(key, field);
}

std::pair<std::string, std::string> userTableValidity(const std::string& key) {
  return userTable().validity(key);
}

const UserLookupFn& userTableLookup() {
  static const UserLookupFn lookup = userTableField;
  return lookup;
}

}  // namespace tavok
