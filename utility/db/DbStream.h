#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utility/codec/RecordTime.h"
#include "utility/db/DbConnection.h"
#include "utility/db/DbError.h"
#include "utility/db/MarkerRewrite.h"

namespace tavok {

// One configured statement on a borrowed connection, run one set of values
// at a time (a stream of one row):
// - open() rewrites the statement's markers (MarkerRewrite.h) and prepares
//   it; a statement without markers runs at once;
// - each write fills the next marker; the write that completes the set runs
//   the statement, and a select's rows are then those of this latest run;
// - reads take the current row's columns in order and move to the next row
//   after its last column; eof() is true when no row is left.
// Texts are GBK here and bound and read as UTF-16; a NULL reads as 0 or "".
// The first failure ends the stream's work: every later call returns false
// and error() keeps the failure (statement as configured, marker details in
// VARINFO). The connection hears of every failure (DbConnection::note).
// One thread at a time; the connection must outlive the stream.
class DbStream {
 public:
  DbStream() = default;
  ~DbStream();
  DbStream(const DbStream&) = delete;
  DbStream& operator=(const DbStream&) = delete;

  bool open(DbConnection& connection, const std::string& sql);

  bool writeText(std::string_view gbk);  // "" is an empty text, never NULL
  bool writeInt(int64_t value);
  bool writeDouble(double value);
  bool writeTime(const RecordTime& time);
  bool writeBytes(std::string_view bytes);  // at its real length; empty is zero-length

  bool eof() const { return !row_; }
  bool readText(std::string& out);
  bool readInt(int64_t& out);
  bool readInt(int& out);
  bool readDouble(double& out);
  bool readBytes(std::string& out);  // to its end, in pieces

  // Ends the statement. A set left incomplete is an error.
  bool close();

  bool failed() const { return error_.has_value(); }
  const DbError& error() const;

 private:
  // One marker's value, kept where it was bound until the set runs.
  struct Slot {
    SQLSMALLINT cType = 0;
    std::u16string text;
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

  bool usable();
  Slot* nextSlot();
  bool bindAndAdvance(Slot& slot);
  bool runSet();
  bool afterRun();
  bool fetch();
  bool readable(const char* what);
  bool columnRead();
  bool check(SQLRETURN rc);
  bool fail(DbStatus status, std::string varInfo = {});
  void freeStatement();

  DbConnection* connection_ = nullptr;
  SQLHSTMT statement_ = SQL_NULL_HSTMT;
  OdbcTextRoad road_ = OdbcTextRoad::wide;
  std::string sql_;
  RewrittenSql rewritten_;
  std::vector<Slot> slots_;
  std::size_t next_ = 0;
  SQLSMALLINT columns_ = 0;
  SQLSMALLINT column_ = 0;
  bool row_ = false;
  std::optional<DbError> error_;
};

}  // namespace tavok
