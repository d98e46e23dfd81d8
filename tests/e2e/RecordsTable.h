// The record table of the storage tests (the card number in f6): an id,
// the time, nineteen text fields and the photo; its insert, and the site
// settings that store into it.
#pragma once

#include <string>

#include "SiteFixture.h"

namespace site {

// photoType "bytea" (PostgreSQL, a serial id) or "blob" (SQLite, an
// integer id).
inline std::string recordsTableSql(const std::string& photoType) {
  std::string columns;
  for (int i = 1; i <= 19; ++i) columns += ", f" + std::to_string(i) + " varchar(64)";
  return "create table records(id " + std::string(photoType == "blob" ? "integer" : "serial") +
         " primary key, t varchar(20)" + columns + ", photo " + photoType + ")";
}

inline std::string recordsInsertSql() {
  std::string markers;
  for (int i = 1; i <= 19; ++i) markers += ", :f" + std::to_string(i) + "<char[64]>";
  return "insert into records(t, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, "
         "f13, f14, f15, f16, f17, f18, f19, photo) values(:t<char[20]>" +
         markers + ", :p<raw_long>)";
}

// Four service threads; the database at dbstr through a pool of three, two
// storing threads and 500 records kept in memory; the table made at start.
inline Config recordsConfig(const std::string& dbstr, const std::string& photoType) {
  return {{"net", {{"thread-cnt", "4"}}},
          {"db",
           {{"dbstr", dbstr},
            {"pool-size", "3"},
            {"login-timeout", "2"},
            {"thread-cnt", "2"},
            {"keep-in-memory", "500"},
            {"create-sqlserver-sql", recordsTableSql(photoType)},
            {"sqlstr", recordsInsertSql()}}}};
}

}  // namespace site
