#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "utility/db/MarkerRewrite.h"

namespace tavok {

// A statement DbStream prepared: the ODBC handle, its markers and the
// values bound to them, kept where they were bound until the set runs.
// A kept statement (OdbcConnection's statement cache) stays bound, so the
// next stream that takes it binds only what changed. One thread at a time.
struct DbStreamStatement {
  // One marker's value.
  struct Slot {
    SQLSMALLINT cType = 0;
    std::u16string text;
    std::string gbk;  // the text as written, while text holds it converted
    std::string bytes;
    int64_t integer = 0;
    double real = 0;
    SQL_TIMESTAMP_STRUCT time{};
    SQLLEN indicator = 0;
    SQLSMALLINT boundType = 0;
    const void* boundAt = nullptr;
    SQLULEN boundSize = 0;
    SQLLEN boundLength = -1;
  };

  DbStreamStatement() = default;
  ~DbStreamStatement() {
    if (handle != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, handle);
  }
  DbStreamStatement(const DbStreamStatement&) = delete;
  DbStreamStatement& operator=(const DbStreamStatement&) = delete;

  SQLHSTMT handle = SQL_NULL_HSTMT;
  RewrittenSql rewritten;      // as prepared: rows times the configured markers
  std::size_t rowMarkers = 0;  // markers of one row, as configured
  std::vector<Slot> slots;
};

}  // namespace tavok
