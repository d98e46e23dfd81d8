#pragma once
#include <string>

#include "service/lists/KeyConversion.h"
#include "service/lists/KeySet.h"
#include "service/lists/UserTable.h"

namespace tavok {

// A list from a database: query is a configured statement that takes two
// texts, both the local time now ("%Y-%m-%d %H:%M:%S"), and gives rows of
// four texts: the key, then user-table fields 14, 15 and 9 of the person.
// The statement runs on a connection of its own (not the pool's), logged on
// with the connection text as configured; relative SQLite database files are
// meant against the module folder.
//
// Adds the key of every row (after conversion) to keys and writes the three
// fields of its table entry, keeping the others. 0 on success, and when the
// query or the connection text is empty (nothing done); -1 on a database
// error, logged as "错误：" and the database error text. Keys and fields
// added before the error stay.
int loadListFromDb(KeySetBuilder& keys, const std::string& query, const std::string& connectionText,
                   const KeyConversion* conversion, UserTable& table);

}  // namespace tavok
