#pragma once
#include <set>
#include <span>
#include <string>

#include "utility/config/SettingKey.h"

namespace tavok {

// What the table making reads, at each start: the module folder's
// config.ini, [db<index>] then [db].
struct CreateTablesSettings {
  std::string createSql;  // create-sqlserver-sql
  int loginTimeout = 5;
  int enableWhite = 0;
  std::string whitedb;
  int enableBlack = 0;
  std::string blackdb;
  std::string dbstr;
};
std::span<const SettingKey<CreateTablesSettings>> createTablesSettingKeys();

// Runs the configured table statements ([db] create-sqlserver-sql, split at
// ";") on the record database ([db] dbstr) and, when enabled, on the white-
// and black-list databases (enable-white/whitedb, enable-black/blackdb),
// each named once, in the order of their connection texts; the keys of
// [db<index>] first, then [db], read at each call. A connection text
// holding "access" in any case is skipped. An error ends the work on that
// database with one banner line naming it ("already exists" errors are
// usual, since this runs at every start); the next database follows. Each
// database gets a session of its own, closed at the end. Any thread.
void createDbTables(int databaseIndex);

// The same for the databases whose connection text is not in done yet. A
// database goes into done when it was reached and no statement met a
// failure of the storage (StorageFailure.h): a statement refused otherwise
// ("already exists", a statement the database does not take) would fail
// again. True when every database is done.
bool createDbTables(int databaseIndex, std::set<std::string>& done);

}  // namespace tavok
