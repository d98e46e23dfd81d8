#include "service/storage/StorageFailure.h"

#include <string>
#include <string_view>

#include "utility/text/TextHelpers.h"

namespace tavok {

namespace {

// SQLSTATE classes (two characters) and whole codes that name the storage.
constexpr std::string_view kStorageStates[] = {
    "08",     // connection exception
    "53",     // insufficient resources: disk full, out of memory, too many connections
    "57",     // operator intervention: shutdown, cancelled statement
    "58",     // system error: I/O
    "HYT",    // time-out
    "25006",  // read-only transaction
    "40001",  // serialization failure
    "40P01",  // deadlock
    "55P03",  // lock not available
    "55006",  // object in use
    "42501",  // insufficient privilege
    "42P01",  // undefined table
    "42703",  // undefined column
    "42S02",  // base table not found
    "42S22",  // column not found
    "HY001",  // memory allocation error
    "HY008",  // operation cancelled
};

// Lower-case parts of driver messages that name the storage.
constexpr std::string_view kStorageMessages[] = {
    "disk i/o error",
    "database or disk is full",
    "readonly database",
    "read-only",
    "database is locked",
    "table is locked",
    "unable to open database file",
    "access permission denied",
    "permission denied",
    "no such table",
    "no such column",
    "has no column named",
    "does not exist",
    "out of memory",
    "disk image is malformed",
    "locking protocol",
    "no space left",
};

bool stateMatches(const std::string& state, std::string_view entry) {
  return state.size() >= entry.size() && std::string_view(state).substr(0, entry.size()) == entry;
}

}  // namespace

bool namesTheStorage(const DbStatus& failure) {
  if (failure.ok) return false;
  for (std::string_view entry : kStorageStates)
    if (stateMatches(failure.sqlState, entry)) return true;
  const std::string message = toLowerAlpha(failure.message);
  for (std::string_view part : kStorageMessages)
    if (message.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace tavok
