/*
 * Runs one configured SQL statement through ODBC, turning a series of writes into parameter sets
 * and its result into a series of reads. Writes fill the slots in order; the one that fills the
 * last slot executes the statement and fetches the first row, and reading a row's last column
 * fetches the next. The slots hold the buffers ODBC reads at execution, so they must stay in place
 * while the statement handle is in use. Failures pass through fail(), which keeps the first one
 * and blocks further work until the stream is opened again.
 */
#include "utility/db/DbStream.h"

#include <algorithm>

#include "utility/db/DbStreamValues.h"
#include "utility/db/OdbcConnection.h"
#include "utility/db/WideText.h"

namespace tavok {

namespace {

constexpr SQLLEN kTextPiece = 8192;   // UTF-16 units per SQLGetData of a text
constexpr SQLLEN kBytePiece = 65536;  // bytes per SQLGetData of a long binary value

// The SQL type of a plain "?" follows the value written to it.
SQLSMALLINT sqlTypeForValue(SQLSMALLINT cType) {
  switch (cType) {
    case SQL_C_WCHAR:
      return SQL_VARCHAR;
    case SQL_C_BINARY:
      return SQL_LONGVARBINARY;
    case SQL_C_SBIGINT:
      return SQL_BIGINT;
    case SQL_C_DOUBLE:
      return SQL_DOUBLE;
    default:
      return SQL_TYPE_TIMESTAMP;
  }
}

// Time values go with millisecond precision, which every driver takes.
constexpr SQLULEN kTimeColumnSize = 23;  // "YYYY-MM-DD HH:MM:SS.fff"
// Matches nanoseconds(), which clears everything below a millisecond.
constexpr SQLSMALLINT kTimeDigits = 3;

// A record time's fraction counts units of 10^-precision seconds; ODBC's
// counts nanoseconds, here whole milliseconds.
SQLUINTEGER nanoseconds(const RecordTime& time) {
  // A precision outside 1 to 9 or a fraction that is not positive counts as no fraction.
  if (time.precision <= 0 || time.precision > 9 || time.fraction <= 0) return 0;
  uint64_t value = static_cast<uint64_t>(time.fraction);
  // Scales to nanoseconds, in 64 bits because the factor can reach 10^8. Fraction 123456 at
  // precision 6 becomes 123456000, and the cut below leaves 123000000.
  for (int i = time.precision; i < 9; ++i) value *= 10;
  return static_cast<SQLUINTEGER>(value / 1000000 * 1000000);
}

}  // namespace

// A stream destroyed without close() drops its statement instead of keeping it with the
// connection, and an incomplete set goes unreported.
DbStream::~DbStream() { freeStatement(); }

const DbError& DbStream::error() const {
  static const DbError kNone;
  return error_ ? *error_ : kNone;
}

void DbStream::freeStatement() {
  statement_.reset();
  keptKey_.clear();
  row_ = false;
  columns_ = 0;
  column_ = 0;
}

// Returns false in every case, so callers can return its result directly. The connection is told
// of later failures too, while error_ stays at the first. Clearing row_ makes eof() true, which
// ends a caller's read loop.
bool DbStream::fail(DbStatus status, std::string varInfo) {
  if (connection_) connection_->note(status);
  if (!error_) error_ = DbError(std::move(status), sql_, std::move(varInfo));
  row_ = false;
  return false;
}

// SQL_NO_DATA passes as success, so an update that touches no row is no failure. fetch() has to
// test for that code itself before calling this.
bool DbStream::check(SQLRETURN rc) {
  DbStatus status = odbcStatus(rc, SQL_HANDLE_STMT, handle(), road_);
  return status.ok || fail(std::move(status));
}

// False without a new error when the stream has failed already or holds no statement.
bool DbStream::usable() { return !error_ && handle() != SQL_NULL_HSTMT; }

// A marker as configured: its place in the row and the row's count.
std::string DbStream::markerName(std::size_t index) const {
  // Counts within the configured row even when rows were repeated: with 3 markers a row, index 7
  // is "marker 2 of 3". The minimum of 1 avoids a division by zero.
  const std::size_t perRow = std::max<std::size_t>(statement_->rowMarkers, 1);
  return "marker " + std::to_string(index % perRow + 1) + " of " + std::to_string(perRow) + " (" +
         statement_->rewritten.markers[index].written + ")";
}

bool DbStream::start(DbConnection& connection, const std::string& sql) {
  freeStatement();
  error_.reset();
  // Set before the first possible fail(), which notes the failure on this connection.
  connection_ = &connection;
  sql_ = sql;
  next_ = 0;
  OdbcConnection* odbc = connection.odbc();
  if (!odbc) return fail(DbStatus::failure("HY000", "the connection has no ODBC session"));
  road_ = odbc->road();
  return true;
}

bool DbStream::open(DbConnection& connection, const std::string& sql) {
  return start(connection, sql) && prepare(1);
}

bool DbStream::openKept(DbConnection& connection, const std::string& sql, std::size_t rows) {
  if (!start(connection, sql)) return false;
  // The row count is part of the key because the same text prepared for another number of rows has
  // another number of markers.
  std::string key = std::to_string(rows) + "\n" + sql;
  statement_ = connection.odbc()->takeStatement(key);
  if (statement_) {
    keptKey_ = std::move(key);
    return true;
  }
  if (!prepare(rows)) return false;
  // Set after a successful prepare, and left empty for a statement without markers; close() frees
  // a statement whose key is empty.
  if (!statement_->rewritten.markers.empty()) keptKey_ = std::move(key);
  return true;
}

bool DbStream::prepare(std::size_t rows) {
  OdbcConnection* odbc = connection_->odbc();
  statement_ = std::make_unique<DbStreamStatement>();
  RewrittenSql& rewritten = statement_->rewritten;
  std::string refusal;
  if (!rewriteMarkers(sql_, rewritten, refusal)) return fail(DbStatus::failure("", refusal));
  // Counted before the row is repeated, so error texts name markers as configured.
  statement_->rowMarkers = rewritten.markers.size();
  if (rows != 1) {
    RewrittenSql one = std::move(rewritten);
    if (!repeatValues(one, rows, rewritten))
      return fail(DbStatus::failure("", "the statement is not an insert of one row of values"));
  }
  // Sized once, before any binding: ODBC is given the addresses of the slots' values and
  // indicators, so resizing this later would leave it with dangling pointers.
  statement_->slots.assign(rewritten.markers.size(), Slot{});
  SQLHSTMT statement = SQL_NULL_HSTMT;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, odbc->handle(), &statement);
  // With no statement handle made, the diagnostic is on the connection handle.
  if (!SQL_SUCCEEDED(rc)) return fail(odbcDiagnostic(SQL_HANDLE_DBC, odbc->handle(), road_));
  statement_->handle = statement;
  // Without markers no write will ever complete a set, so the statement has to run here.
  bool runNow = rewritten.markers.empty();
  if (road_ == OdbcTextRoad::wide) {
    std::u16string text = gbkToWide(rewritten.text);
    auto* chars = reinterpret_cast<SQLWCHAR*>(text.data());
    auto length = static_cast<SQLINTEGER>(text.size());
    rc = runNow ? SQLExecDirectW(statement, chars, length) : SQLPrepareW(statement, chars, length);
  } else {
    std::string text = gbkToUtf8Text(rewritten.text);
    auto* chars = reinterpret_cast<SQLCHAR*>(text.data());
    auto length = static_cast<SQLINTEGER>(text.size());
    rc = runNow ? SQLExecDirect(statement, chars, length) : SQLPrepare(statement, chars, length);
  }
  if (!check(rc)) return false;
  return !runNow || afterRun();
}

DbStream::Slot* DbStream::nextSlot() {
  if (!usable()) return nullptr;
  // Such a statement already ran at open, so a value for it is an error.
  if (statement_->slots.empty()) {
    fail(DbStatus::failure("", "a value was written to a statement that takes none"),
         "no marker for the value");
    return nullptr;
  }
  return &statement_->slots[next_];
}

// A marker given the same text as at its last run (a kept statement's
// field that repeats from record to record) keeps its converted text.
bool DbStream::writeText(std::string_view gbk) {
  Slot* slot = nextSlot();
  if (!slot) return false;
  // The type is compared as well, because a value of another type written in between has
  // overwritten the indicator.
  if (slot->cType != SQL_C_WCHAR || slot->gbk != gbk) {
    slot->cType = SQL_C_WCHAR;
    gbkToWide(gbk, slot->text);
    slot->gbk.assign(gbk);
    // The indicator is in bytes, not UTF-16 units: three units give 6.
    slot->indicator = static_cast<SQLLEN>(slot->text.size() * sizeof(char16_t));
  }
  return bindAndAdvance(*slot);
}

bool DbStream::writeInt(int64_t value) {
  Slot* slot = nextSlot();
  if (!slot) return false;
  slot->cType = SQL_C_SBIGINT;
  slot->integer = value;
  slot->indicator = sizeof value;
  return bindAndAdvance(*slot);
}

bool DbStream::writeDouble(double value) {
  Slot* slot = nextSlot();
  if (!slot) return false;
  slot->cType = SQL_C_DOUBLE;
  slot->real = value;
  slot->indicator = sizeof value;
  return bindAndAdvance(*slot);
}

bool DbStream::writeTime(const RecordTime& time) {
  Slot* slot = nextSlot();
  if (!slot) return false;
  slot->cType = SQL_C_TYPE_TIMESTAMP;
  slot->time.year = static_cast<SQLSMALLINT>(time.year);
  slot->time.month = static_cast<SQLUSMALLINT>(time.month);
  slot->time.day = static_cast<SQLUSMALLINT>(time.day);
  slot->time.hour = static_cast<SQLUSMALLINT>(time.hour);
  slot->time.minute = static_cast<SQLUSMALLINT>(time.minute);
  slot->time.second = static_cast<SQLUSMALLINT>(time.second);
  slot->time.fraction = nanoseconds(time);
  slot->indicator = sizeof slot->time;
  return bindAndAdvance(*slot);
}

bool DbStream::writeBytes(std::string_view bytes) {
  Slot* slot = nextSlot();
  if (!slot) return false;
  slot->cType = SQL_C_BINARY;
  slot->bytes.assign(bytes.data(), bytes.size());
  slot->indicator = static_cast<SQLLEN>(bytes.size());
  return bindAndAdvance(*slot);
}

// Binds the slot again only when its type, buffer or needed size changed,
// so a statement run many times costs one SQLExecute a set. A binary value
// is bound again whenever its length changes: the SQLite driver keeps the
// length it saw at the first run of a binding.
bool DbStream::bindAndAdvance(Slot& slot) {
  const SqlMarker& marker = statement_->rewritten.markers[next_];
  const void* at = nullptr;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
  switch (slot.cType) {
    case SQL_C_WCHAR:
      at = slot.text.data();
      // At least 1, so an empty text is not bound with a column size of zero.
      size = std::max<SQLULEN>({marker.columnSize, slot.text.size(), 1});
      break;
    case SQL_C_BINARY:
      at = slot.bytes.data();
      size = std::max<SQLULEN>(slot.bytes.size(), 1);
      break;
    case SQL_C_SBIGINT:
      at = &slot.integer;
      break;
    case SQL_C_DOUBLE:
      at = &slot.real;
      break;
    default:
      at = &slot.time;
      size = kTimeColumnSize;
      digits = kTimeDigits;
      break;
  }
  bool lengthKept = slot.cType == SQL_C_BINARY && slot.boundLength != slot.indicator;
  // A shorter text in the same buffer needs no new binding: ODBC reads the indicator at execution
  // and finds the new length there.
  if (slot.boundType != slot.cType || slot.boundAt != at || slot.boundSize < size || lengthKept) {
    // A type given by the marker wins over the one derived from the value.
    SQLSMALLINT sqlType = marker.sqlType != 0 ? marker.sqlType : sqlTypeForValue(slot.cType);
    SQLRETURN rc = SQLBindParameter(handle(), static_cast<SQLUSMALLINT>(next_ + 1), SQL_PARAM_INPUT,
                                    slot.cType, sqlType, size, digits, const_cast<void*>(at), 0,
                                    &slot.indicator);
    if (!SQL_SUCCEEDED(rc)) {
      return fail(odbcDiagnostic(SQL_HANDLE_STMT, handle(), road_), markerName(next_));
    }
    slot.boundType = slot.cType;
    slot.boundAt = at;
    slot.boundSize = size;
    slot.boundLength = slot.indicator;
  }
  if (++next_ < statement_->slots.size()) return true;
  // Back to the first slot before the run, since close() takes any other position for an
  // incomplete set. With 2 markers and 3 rows, the sixth write gets here and returns the result of
  // the run.
  next_ = 0;
  return runSet();
}

bool DbStream::runSet() {
  // An open cursor would make the next SQLExecute fail. SQL_CLOSE discards the rows but keeps the
  // prepared statement and its bindings.
  if (columns_ > 0) SQLFreeStmt(handle(), SQL_CLOSE);  // the previous run's rows
  row_ = false;
  return check(SQLExecute(handle())) && afterRun();
}

bool DbStream::afterRun() {
  columns_ = 0;
  if (!check(SQLNumResultCols(handle(), &columns_))) return false;
  // The first row is fetched at once so that eof() is right before any read. Without columns there
  // is no row and eof() stays true.
  return columns_ == 0 || fetch();
}

bool DbStream::fetch() {
  column_ = 0;
  SQLRETURN rc = SQLFetch(handle());
  if (rc == SQL_NO_DATA) {
    row_ = false;
    return true;
  }
  if (!check(rc)) return false;
  row_ = true;
  return true;
}

bool DbStream::readable(const char* what) {
  if (!usable()) return false;
  // Reading past the last row is a failure, not an empty value.
  if (row_) return true;
  return fail(DbStatus::failure("", std::string("no row to read ") + what + " from"),
              "column " + std::to_string(column_ + 1));
}

// After the row's last column the next row is fetched.
bool DbStream::columnRead() {
  // When the fetch of the next row fails, the read returns false although its own value was
  // delivered.
  if (++column_ < columns_) return true;
  return fetch();
}

bool DbStream::readText(std::string& out) {
  out.clear();
  if (!readable("a text")) return false;
  std::u16string wide;
  char16_t piece[kTextPiece];
  for (;;) {
    SQLLEN length = 0;
    SQLRETURN rc = SQLGetData(handle(), static_cast<SQLUSMALLINT>(column_ + 1), SQL_C_WCHAR, piece,
                              sizeof piece, &length);
    if (rc == SQL_NO_DATA) break;
    if (!check(rc)) return false;
    if (length == SQL_NULL_DATA) break;
    // The buffer must also hold a terminator, so a piece carries at most 8191 units. A text of
    // 10000 units reports 20000 bytes and gives 8191, then the second call reports 3618 bytes and
    // gives the last 1809.
    bool whole = length != SQL_NO_TOTAL && length < static_cast<SQLLEN>(sizeof piece);
    wide.append(piece, whole ? std::size_t(length) / sizeof(char16_t) : kTextPiece - 1);
    if (rc == SQL_SUCCESS || whole) break;
  }
  // Converted after all pieces are joined, because a surrogate pair may be split between two of
  // them.
  out = wideToGbk(wide);
  return columnRead();
}

bool DbStream::readInt(int64_t& out) {
  out = 0;
  if (!readable("an integer")) return false;
  SQLBIGINT value = 0;
  SQLLEN length = 0;
  SQLRETURN rc = SQLGetData(handle(), static_cast<SQLUSMALLINT>(column_ + 1), SQL_C_SBIGINT, &value,
                            sizeof value, &length);
  if (!check(rc)) return false;
  if (length != SQL_NULL_DATA) out = value;
  return columnRead();
}

bool DbStream::readInt(int& out) {
  int64_t wide = 0;
  bool ok = readInt(wide);
  out = static_cast<int>(wide);
  return ok;
}

bool DbStream::readDouble(double& out) {
  out = 0;
  if (!readable("a number")) return false;
  double value = 0;
  SQLLEN length = 0;
  SQLRETURN rc = SQLGetData(handle(), static_cast<SQLUSMALLINT>(column_ + 1), SQL_C_DOUBLE, &value,
                            sizeof value, &length);
  if (!check(rc)) return false;
  if (length != SQL_NULL_DATA) out = value;
  return columnRead();
}

bool DbStream::readBytes(std::string& out) {
  out.clear();
  if (!readable("a binary value")) return false;
  for (;;) {
    std::size_t start = out.size();
    out.resize(start + kBytePiece);
    SQLLEN length = 0;
    SQLRETURN rc = SQLGetData(handle(), static_cast<SQLUSMALLINT>(column_ + 1), SQL_C_BINARY,
                              out.data() + start, kBytePiece, &length);
    // Nothing was delivered into the space just added, so it is taken off again. A NULL leaves out
    // empty.
    if (rc == SQL_NO_DATA || length == SQL_NULL_DATA) {
      out.resize(start);
      break;
    }
    if (!SQL_SUCCEEDED(rc)) {
      out.resize(start);
      return check(rc);
    }
    // Binary data has no terminator, so a piece may fill the buffer fully: 100000 bytes arrive as
    // 65536 and 34464.
    bool whole = length != SQL_NO_TOTAL && length <= kBytePiece;
    out.resize(start + (whole ? std::size_t(length) : std::size_t(kBytePiece)));
    if (rc == SQL_SUCCESS || whole) break;
  }
  return columnRead();
}

bool DbStream::close() {
  // A position other than the first slot means some values were written but the set never ran.
  if (usable() && next_ != 0) {
    fail(DbStatus::failure("", "the statement was closed with a set of values incomplete"),
         markerName(next_) + " has no value");
  }
  if (!error_ && statement_ && !keptKey_.empty()) {
    // The cursor is closed before the statement is handed back, because the next stream to take it
    // starts with columns_ at 0 and would not close it.
    if (columns_ > 0) SQLFreeStmt(handle(), SQL_CLOSE);
    connection_->odbc()->keepStatement(keptKey_, std::move(statement_));
  }
  freeStatement();
  next_ = 0;
  // error_ is left in place, so error() still answers after the close; the next open clears it.
  return !error_;
}

}  // namespace tavok
