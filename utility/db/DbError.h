#pragma once
#include <string>

#include "utility/db/DbStatus.h"

namespace tavok {

// A failed database operation with what the error text shows of it.
struct DbError {
  DbError() = default;
  explicit DbError(DbStatus failure, std::string sql = {}, std::string variables = {})
      : status(std::move(failure)), sqlText(std::move(sql)), varInfo(std::move(variables)) {}

  DbStatus status;
  std::string sqlText;  // the statement as configured; "" for log-on and end of work
  std::string varInfo;  // the layer's marker details, or ""
};

// The database error text every database caller logs (usually with
// "错误：%s"); file and line are the handler's, given by the macro:
//   Exception Handled at <file>:<line>
//   MESSAGE: <driver message> (SQLSTATE <state>)
//   SQLTEXT: <statement>
//   VARINFO: <marker details>
// each line ended by "\n". The file is shown relative to the project.
std::string databaseErrorText(const char* file, int line, const DbError& error);

// What a handler that caught anything but a database error reports.
inline constexpr char kUnknownDbException[] = "unknown exception";

}  // namespace tavok

#define TAVOK_DB_ERROR_TEXT(error) ::tavok::databaseErrorText(__FILE__, __LINE__, (error))
