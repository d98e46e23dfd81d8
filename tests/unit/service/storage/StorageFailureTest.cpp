// Which database failures name the storage (the batch is kept) and which
// may be one row's content (the row can be refused), as the SQLite and
// PostgreSQL drivers report them.
#include <gtest/gtest.h>

#include "service/storage/StorageFailure.h"

using namespace tavok;

namespace {

struct Case {
  const char* state;
  const char* message;
  bool storage;
};

const Case kCases[] = {
    {"HY000", "[SQLite]disk I/O error (10)", true},
    {"HY000", "[SQLite]attempt to write a readonly database (8)", true},
    {"HY000", "[SQLite]database or disk is full (13)", true},
    {"HY000", "[SQLite]database is locked (5)", true},
    {"HY000", "[SQLite]unable to open database file (14)", true},
    {"HY000", "[SQLite]no such table: records (1)", true},
    {"HY000", "[SQLite]table records has no column named x (1)", true},
    {"25006", "ERROR: cannot execute INSERT in a read-only transaction", true},
    {"42P01", "ERROR: relation \"records\" does not exist", true},
    {"42703", "ERROR: column \"x\" of relation \"records\" does not exist", true},
    {"53100", "ERROR: could not extend file: No space left on device", true},
    {"57P01", "FATAL: terminating connection due to administrator command", true},
    {"40P01", "ERROR: deadlock detected", true},
    {"08S01", "communication link failure", true},
    {"HY000", "[SQLite]UNIQUE constraint failed: records.f6 (19)", false},
    {"HY000", "[SQLite]CHECK constraint failed: records (19)", false},
    {"23505", "ERROR: duplicate key value violates unique constraint \"one_card\"", false},
    {"23502", "ERROR: null value in column \"f1\" violates not-null constraint", false},
    {"22001", "ERROR: value too long for type character varying(8)", false},
    {"22007", "ERROR: invalid input syntax for type timestamp: \"x\"", false},
};

TEST(StorageFailure, TheStorageIsNamedBySqlstateOrByTheDriversMessage) {
  for (const Case& c : kCases)
    EXPECT_EQ(namesTheStorage(DbStatus::failure(c.state, c.message)), c.storage) << c.message;
  EXPECT_FALSE(namesTheStorage(DbStatus::success()));
}

}  // namespace
