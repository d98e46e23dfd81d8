// Rows per second through the database layer against the driver's own best
// for the same rows on the same database in the same run.
//
// Layer: one configured insert statement (":name<decl>" markers) opened once
// on a pooled connection, 21 values a row, one commit per batch of 21 rows.
// Driver: a bare ODBC loop over the same handles' kind, the statement
// prepared once with column-wise array binding (SQL_ATTR_PARAMSET_SIZE 21),
// one SQLExecute and one commit per batch.
//
//   build/bench/bench_DbLayerBench [seconds-per-run]     (default 2)
//
// SQLite runs on a file in a temporary folder (WAL); PostgreSQL on a server
// of the benchmark's own (as the tests make it), skipped with a line when it
// cannot start. Each side runs three times, alternating; the best run counts.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "support/PgTestServer.h"
#include "support/TempFolder.h"
#include "utility/config/Config.h"
#include "utility/db/DbStream.h"
#include "utility/db/OdbcConnection.h"
#include "utility/db/WideText.h"
#include "utility/db/db.h"

using namespace tavok;

namespace {

using Clock = std::chrono::steady_clock;
// Rows per commit, and also the ODBC parameter-set size. It counts rows while kColumns counts
// values, so the two equal numbers are independent of each other.
constexpr int kBatch = 21;
constexpr int kColumns = 21;  // the time, 19 texts, the photo
constexpr std::size_t kPhotoBytes = 2048;

struct Row {
  std::vector<std::string> texts;  // 20: the time and 19 texts (GBK)
  std::string photo;
};

// The seconds field runs from 10 to 59 (r = 0 gives :10, r = 49 gives :59, r = 50 is back at :10),
// so it keeps two digits and the time stays 19 characters, inside varchar(20).
std::vector<Row> makeRows(int count) {
  std::vector<Row> rows(static_cast<std::size_t>(count));
  for (int r = 0; r < count; ++r) {
    Row& row = rows[static_cast<std::size_t>(r)];
    row.texts.push_back("2024-05-01 10:00:" + std::to_string(10 + r % 50));
    const std::string fixed[] = {"张三丰",
                                 "男",
                                 "汉",
                                 "19900101",
                                 "北京市东城区某街道1号",
                                 "11010119900101123" + std::to_string(r % 10),
                                 "北京市公安局",
                                 "20200101",
                                 "20400101",
                                 "DEV-01",
                                 "0",
                                 "0",
                                 "0",
                                 "1",
                                 "1",
                                 "1",
                                 "部门",
                                 "工号",
                                 "备注"};
    for (const std::string& text : fixed) row.texts.push_back(text);
    row.photo.assign(kPhotoBytes, static_cast<char>(r & 0xff));
  }
  return rows;
}

// Both insert statements take their columns from here, so the layer and the driver fill the same
// 21 columns in the same order.
std::string columnList() {
  std::string columns = "t";
  for (int i = 1; i <= 19; ++i) columns += ", f" + std::to_string(i);
  return columns + ", photo";
}

// The marker order is the order in which layerRate must write: the time, f1 to f19, then the
// photo.
std::string configuredInsert(const std::string& table) {
  std::string markers = ":t<char[20]>";
  for (int i = 1; i <= 19; ++i) markers += ", :f" + std::to_string(i) + "<char[64]>";
  return "insert into " + table + "(" + columnList() + ") values(" + markers + ", :p<raw_long>)";
}

// Runs one statement without parameters and commits only if both open and close succeeded. A
// failed commit gives false too, but the text printed here comes from the stream alone.
bool execute(DbConnection& connection, const std::string& sql) {
  DbStream stream;
  bool ok = stream.open(connection, sql) && stream.close();
  if (!ok) std::fprintf(stderr, "%s", TAVOK_DB_ERROR_TEXT(stream.error()).c_str());
  return ok && connection.commit().ok;
}

// Rows per second through the layer, for about `seconds`.
double layerRate(DbConnection& connection, const std::string& table, const std::vector<Row>& rows,
                 double seconds) {
  DbStream insert;
  if (!insert.open(connection, configuredInsert(table))) {
    std::fprintf(stderr, "%s", TAVOK_DB_ERROR_TEXT(insert.error()).c_str());
    return 0;
  }
  // Counts only rows whose commit succeeded; the clock starts after the statement is open, so
  // opening it costs the rate nothing.
  long done = 0;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    for (int i = 0; i < kBatch; ++i) {
      // With the 21 rows that compare passes, done is a multiple of 21 and each batch writes rows
      // 0 to 20, the same rows the driver side holds in its arrays.
      const Row& row = rows[static_cast<std::size_t>((done + i) % long(rows.size()))];
      // No call ends a row: 20 texts and the photo fill the 21 markers, so one write more or less
      // would shift the values of the rows after it.
      for (const std::string& text : row.texts) insert.writeText(text);
      insert.writeBytes(row.photo);
    }
    // Errors are looked at once per batch, not per value. A failed batch leaves the loop before it
    // is added to done.
    if (insert.failed() || !connection.commit().ok) break;
    done += kBatch;
  }
  // The last batch may run past the end time, so the rate divides by the time really taken, not by
  // the seconds asked for.
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (insert.failed()) std::fprintf(stderr, "%s", TAVOK_DB_ERROR_TEXT(insert.error()).c_str());
  insert.close();
  return done / elapsed;
}

// The bare ODBC loop: the same rows, already UTF-16, bound as arrays.
class ArrayInsert {
 public:
  // Does the preparing, the conversion to UTF-16 and the binding up front, so that rate() times
  // only execute and commit. The statement belongs to the connection's handle, so this object must
  // go before the connection does.
  ArrayInsert(OdbcConnection& connection, const std::string& table, const std::vector<Row>& rows)
      : connection_(connection) {
    SQLAllocHandle(SQL_HANDLE_STMT, connection.handle(), &statement_);
    std::string sql = "insert into " + table + "(" + columnList() + ") values(?";
    for (int i = 1; i < kColumns; ++i) sql += ", ?";
    sql += ")";
    std::u16string wide = gbkToWide(sql);
    ok_ = SQL_SUCCEEDED(SQLPrepareW(statement_, reinterpret_cast<SQLWCHAR*>(wide.data()), SQL_NTS));
    // Column-wise arrays of one batch; the batch's rows repeat the first 21.
    texts_.assign(kColumns - 1, std::vector<char16_t>(kBatch * kTextUnits, 0));
    textLengths_.assign(kColumns - 1, std::vector<SQLLEN>(kBatch, 0));
    photos_.assign(kBatch * kPhotoBytes, 0);
    photoLengths_.assign(kBatch, SQLLEN(kPhotoBytes));
    for (int r = 0; r < kBatch; ++r) {
      const Row& row = rows[static_cast<std::size_t>(r) % rows.size()];
      // Each text has a fixed slot of kTextUnits units, row 2 starting at unit 128. The copy
      // checks no bound, so a text must fit 64 units or it runs into the next row's slot.
      for (int c = 0; c < kColumns - 1; ++c) {
        std::u16string text = gbkToWide(row.texts[static_cast<std::size_t>(c)]);
        std::copy(text.begin(), text.end(), texts_[c].begin() + r * kTextUnits);
        // ODBC wants the length in bytes even for wide text: "19900101" is 8 units, so 16.
        textLengths_[c][r] = SQLLEN(text.size() * sizeof(char16_t));
      }
      std::copy(row.photo.begin(), row.photo.end(), photos_.begin() + r * long(kPhotoBytes));
    }
    SQLSetStmtAttr(statement_, SQL_ATTR_PARAM_BIND_TYPE, SQL_PARAM_BIND_BY_COLUMN, 0);
    // The attribute takes the number itself in the pointer argument, not an address. From here on
    // one SQLExecute sends all 21 rows.
    SQLSetStmtAttr(statement_, SQL_ATTR_PARAMSET_SIZE,
                   reinterpret_cast<SQLPOINTER>(SQLULEN(kBatch)), 0);
    // ODBC numbers parameters from 1, so c = 0 to 19 bind parameters 1 to 20 and the photo is
    // number 21. The buffer length of 128 bytes is also the step from one row's text to the next.
    for (int c = 0; c < kColumns - 1 && ok_; ++c)
      ok_ = SQL_SUCCEEDED(SQLBindParameter(statement_, SQLUSMALLINT(c + 1), SQL_PARAM_INPUT,
                                           SQL_C_WCHAR, SQL_VARCHAR, 64, 0, texts_[c].data(),
                                           kTextUnits * sizeof(char16_t), textLengths_[c].data()));
    ok_ = ok_ && SQL_SUCCEEDED(SQLBindParameter(statement_, kColumns, SQL_PARAM_INPUT, SQL_C_BINARY,
                                                SQL_LONGVARBINARY, kPhotoBytes, 0, photos_.data(),
                                                kPhotoBytes, photoLengths_.data()));
  }
  ~ArrayInsert() { SQLFreeHandle(SQL_HANDLE_STMT, statement_); }

  // Sends the same bound arrays again for each batch; gives 0 if preparing or binding failed.
  double rate(double seconds) {
    if (!ok_) return 0;
    long done = 0;
    const Clock::time_point start = Clock::now();
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
      if (!SQL_SUCCEEDED(SQLExecute(statement_)) || !connection_.commit().ok) {
        std::fprintf(
            stderr, "array insert failed: %s\n",
            odbcDiagnostic(SQL_HANDLE_STMT, statement_, connection_.road()).message.c_str());
        break;
      }
      done += kBatch;
    }
    return done / std::chrono::duration<double>(Clock::now() - start).count();
  }

 private:
  static constexpr int kTextUnits = 64;
  OdbcConnection& connection_;
  SQLHSTMT statement_ = SQL_NULL_HSTMT;
  bool ok_ = false;
  // The driver reads these four arrays at each SQLExecute, not at binding, so they must not be
  // resized or reassigned once bound.
  std::vector<std::vector<char16_t>> texts_;
  std::vector<std::vector<SQLLEN>> textLengths_;
  std::vector<char> photos_;
  std::vector<SQLLEN> photoLengths_;
};

// The configuration must be written and the module folder set before the first dbGetConnection,
// which needs them for its pool. With pool-size=1 both sides work on the same connection.
void compare(const char* name, const std::string& connectionText, double seconds) {
  TempFolder folder;
  TempFolder::write(folder.file("config.ini"), "[db]\npool-size=1\ndbstr=" + connectionText + "\n");
  setModuleDir(folder.path());
  DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
  if (!connection || !connection->odbc()) {
    std::fprintf(stderr, "%s: no connection\n", name);
    return;
  }
  std::string columns = "t varchar(20)";
  for (int i = 1; i <= 19; ++i) columns += ", f" + std::to_string(i) + " varchar(64)";
  // The column type hangs on the word "PostgreSQL" in the connection text, matched with its case;
  // any other text gets blob.
  std::string blob = connectionText.find("PostgreSQL") != std::string::npos ? "bytea" : "blob";
  if (!execute(*connection, "drop table if exists bench_rows") ||
      !execute(*connection, "create table bench_rows(" + columns + ", photo " + blob + ")")) {
    dbReleaseConnection(connection, false, 0);
    return;
  }
  const std::vector<Row> rows = makeRows(kBatch);
  double layerBest = 0;
  double driverBest = 0;
  // Nothing empties the table between runs, so it grows through all six; taking turns spreads that
  // growth over both sides.
  for (int round = 0; round < 3; ++round) {
    layerBest = std::max(layerBest, layerRate(*connection, "bench_rows", rows, seconds));
    // Freed at the end of each round, so its statement is gone before the table is dropped and the
    // connection released.
    ArrayInsert bare(*connection->odbc(), "bench_rows", rows);
    driverBest = std::max(driverBest, bare.rate(seconds));
  }
  execute(*connection, "drop table bench_rows");
  dbReleaseConnection(connection, true, 0);
  dbClosePool(-1);
  // A layer at 80,000 rows/s against a driver at 100,000 prints 0.80; a driver best of 0 prints
  // 0.00 instead of dividing by it.
  std::fprintf(stderr,
               "%-10s layer %8.0f rows/s   driver (array binding) %8.0f rows/s   ratio %.2f\n",
               name, layerBest, driverBest, driverBest > 0 ? layerBest / driverBest : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  std::fprintf(stderr,
               "rows of 21 values (20 texts, a %zu-byte photo), commit per %d rows, best of 3 runs "
               "of %.1f s\n",
               kPhotoBytes, kBatch, seconds);
  compare("SQLite", "Driver=SQLite3;Database=bench.db;JournalMode=WAL", seconds);
  // Declared after the SQLite run, whose figures are therefore out even if this server cannot
  // start. It lives until main returns, longer than the comparison that uses it.
  PgTestServer server;
  std::string why;
  if (!server.start(why)) {
    std::fprintf(stderr, "PostgreSQL skipped: %s\n", why.c_str());
    return 0;
  }
  compare("PostgreSQL", server.odbcText(), seconds);
  return 0;
}
