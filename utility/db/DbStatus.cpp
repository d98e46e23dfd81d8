/*
 * Turns an ODBC return code into a DbStatus, reading the handle's first diagnostic record through
 * the wide or the narrow call and converting it to GBK. odbcStatus goes to the driver for
 * SQL_ERROR alone; odbcDiagnostic asks it whatever the code was. Both must come before another
 * ODBC call on the same handle, which would clear its records.
 */
#include "utility/db/DbStatus.h"

#include <sqlext.h>

#include <string>

#include "utility/db/WideText.h"

namespace tavok {

namespace {

constexpr SQLSMALLINT kMessageRoom = 1024;

bool readWideRecord(SQLSMALLINT handleType, SQLHANDLE handle, std::string& state,
                    std::string& message) {
  // A SQLSTATE is five characters; the sixth place holds the terminator.
  SQLWCHAR wideState[6] = {};
  SQLWCHAR text[kMessageRoom] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLRETURN rc =
      SQLGetDiagRecW(handleType, handle, 1, wideState, &native, text, kMessageRoom, &length);
  if (!SQL_SUCCEEDED(rc)) return false;
  // The driver reports the full message length even when it cut the text to fit, so 1500 becomes
  // 1023, the units that stand before the terminator.
  if (length >= kMessageRoom) length = kMessageRoom - 1;
  state = wideToGbk(std::u16string_view(reinterpret_cast<const char16_t*>(wideState), 5));
  message =
      wideToGbk(std::u16string_view(reinterpret_cast<const char16_t*>(text), std::size_t(length)));
  return true;
}

bool readNarrowRecord(SQLSMALLINT handleType, SQLHANDLE handle, std::string& state,
                      std::string& message) {
  SQLCHAR narrowState[6] = {};
  SQLCHAR text[kMessageRoom] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLRETURN rc =
      SQLGetDiagRec(handleType, handle, 1, narrowState, &native, text, kMessageRoom, &length);
  if (!SQL_SUCCEEDED(rc)) return false;
  if (length >= kMessageRoom) length = kMessageRoom - 1;
  state.assign(reinterpret_cast<const char*>(narrowState), 5);
  message =
      utf8ToGbkText(std::string_view(reinterpret_cast<const char*>(text), std::size_t(length)));
  return true;
}

}  // namespace

DbStatus odbcDiagnostic(SQLSMALLINT handleType, SQLHANDLE handle, OdbcTextRoad road) {
  std::string state;
  std::string message;
  bool found = handle != SQL_NULL_HANDLE &&
               (road == OdbcTextRoad::wide ? readWideRecord(handleType, handle, state, message)
                                           : readNarrowRecord(handleType, handle, state, message));
  if (!found) return DbStatus::failure("HY000", "the driver gave no diagnostic record");
  return DbStatus::failure(state, message);
}

DbStatus odbcStatus(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, OdbcTextRoad road) {
  // SQL_NO_DATA is no failure: it marks the end of the rows or an update that touched none.
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return DbStatus::success();
  // An invalid handle has no records to ask for.
  if (rc == SQL_INVALID_HANDLE) return DbStatus::failure("HY000", "invalid ODBC handle");
  if (rc == SQL_ERROR) return odbcDiagnostic(handleType, handle, road);
  return DbStatus::failure("HY000", "unexpected ODBC return code " + std::to_string(rc));
}

}  // namespace tavok
