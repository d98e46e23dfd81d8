#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utility/codec/RecordTime.h"
#include "utility/db/DbConnection.h"
#include "utility/db/DbError.h"
#include "utility/db/DbStreamStatement.h"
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
  // As open, for a statement run again and again: the prepared statement is
  // kept with the connection at a close without failure (its cache, keyed
  // by the text and rows), and the next openKept of the same text and rows
  // takes it without preparing again. With rows > 1 the statement is the
  // configured one-row insert made into one of `rows` rows
  // (DbStreamValues.h), so a set is `rows` times the configured values; a
  // statement of another form fails to open. A statement without markers
  // is never kept.
  bool openKept(DbConnection& connection, const std::string& sql, std::size_t rows = 1);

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
  using Slot = DbStreamStatement::Slot;

  SQLHSTMT handle() const { return statement_ ? statement_->handle : SQL_NULL_HSTMT; }

  bool start(DbConnection& connection, const std::string& sql);
  bool prepare(std::size_t rows);
  std::string markerName(std::size_t index) const;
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
  std::unique_ptr<DbStreamStatement> statement_;
  std::string keptKey_;  // the cache's key when the statement is to be kept; else ""
  OdbcTextRoad road_ = OdbcTextRoad::wide;
  std::string sql_;
  std::size_t next_ = 0;
  SQLSMALLINT columns_ = 0;
  SQLSMALLINT column_ = 0;
  bool row_ = false;
  std::optional<DbError> error_;
};

}  // namespace tavok
