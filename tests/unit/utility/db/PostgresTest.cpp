// The statement contract and the pool's fault handling against a real
// PostgreSQL server that the tests start themselves (PgTestServer), through
// unixODBC and the "PostgreSQL Unicode" driver.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "support/DbSite.h"
#include "support/LoopbackFixtures.h"
#include "support/PgSuiteServer.h"
#include "support/TestFiles.h"
#include "utility/db/DbStream.h"
#include "utility/db/db.h"
#include "utility/parsing/MsgRecord.h"

using namespace tavok;
using namespace std::chrono_literals;
using testfiles::u8s;

// The PostgreSQL driver itself leaks 336 bytes when a statement fails on a
// session the server ended, whatever the caller frees afterwards; the leak
// checker of the sanitizer build is told so (unused elsewhere).
extern "C" const char* __lsan_default_suppressions() { return "leak:psqlodbcw.so\n"; }

namespace {

class PostgresTest : public PgSuiteServer<::testing::Test> {
 protected:
  void SetUp() override {
    if (!requireServer()) return;
    site_ = std::make_unique<DbSite>(config());
    std::filesystem::create_directory(site_->file("tmp"));
  }
  void TearDown() override {
    dbClosePool(-1);
    site_.reset();
  }

  static std::string config(const std::string& extra = "", int poolSize = 2) {
    return "[db]\npool-size=" + std::to_string(poolSize) +
           "\nlogin-timeout=3\ndbstr=" + server_->odbcText("postgres", extra) + "\n";
  }

  // Runs one statement with text values on index 0; the first row's
  // columns as texts. ok tells whether it worked.
  std::vector<std::string> run(const std::string& sql, const std::vector<std::string>& values,
                               int columns, bool* ok = nullptr, std::string* errorText = nullptr) {
    DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
    if (!connection) {
      // Without a connection the result is an empty vector, not a row of blanks, and errorText is
      // left untouched.
      if (ok) *ok = false;
      return {};
    }
    DbStream stream;
    bool good = stream.open(*connection, sql);
    for (const std::string& value : values) good = good && stream.writeText(value);
    // Sized in advance, so a statement without a row gives this many empty texts. A caller cannot
    // tell that from a row of empty values.
    std::vector<std::string> row(static_cast<std::size_t>(columns));
    bool hasRow = good && !stream.eof();
    for (std::string& column : row)
      if (hasRow) good = good && stream.readText(column);
    // close() stands on the left so that it runs even after a failure; with the operands swapped,
    // && would skip it.
    good = stream.close() && good;
    if (!good && errorText) *errorText = TAVOK_DB_ERROR_TEXT(stream.error());
    // The release is told whether the statement worked. After a lost session this is the path on
    // which the pool drops its connections.
    dbReleaseConnection(connection, good, 0);
    if (ok) *ok = good;
    return row;
  }

  void exec(const std::string& sql) {
    bool ok = false;
    std::string error;
    run(sql, {}, 0, &ok, &error);
    // ASSERT leaves exec alone, not the test that called it.
    ASSERT_TRUE(ok) << error;
  }

  std::unique_ptr<DbSite> site_;
};

TEST_F(PostgresTest, AGbkNameIsStoredAsTheSameCharactersPsqlShows) {
  exec("drop table if exists people");
  exec("create table people(card varchar(32), name varchar(32), note text)");
  bool ok = false;
  run("insert into people values(:c<char[32]>, :n<char[32]>, :e<char[32]>)", {"C1", "张三丰", ""},
      0, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(run("select name, note from people where card = :c<char[32]>", {"C1"}, 2),
            (std::vector<std::string>{"张三丰", ""}));
  int rc = -1;
  // psql reads the row in a session of its own and its output is compared with a u8 literal. This
  // shows that the right characters were stored, where the select above could also succeed if
  // writing and reading erred in the same way.
  EXPECT_EQ(server_->psql("select name, note is null from people where card = 'C1'", &rc),
            u8s(u8"张三丰|f\n"));  // "" is an empty text, never NULL
  EXPECT_EQ(rc, 0);
}

TEST_F(PostgresTest, TheRecordAndCountingStatementsKeepTheirContract) {
  exec("drop table if exists records");
  // The table has twenty texts, t and f1 to f19, followed by the photo; the marker list grows in
  // step with the columns so that positions agree.
  std::string columns = "t varchar(20)";
  std::string markers = ":t<char[20]>";
  for (int i = 1; i <= 19; ++i) {
    columns += ", f" + std::to_string(i) + " varchar(64)";
    markers += ", :f" + std::to_string(i) + "<char[64]>";
  }
  exec("create table records(" + columns + ", photo bytea)");
  std::string photo(131072, '\0');
  for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>(i * 13 + i / 257);

  DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
  ASSERT_NE(connection, nullptr);
  DbStream insert;
  bool ok = insert.open(*connection, "insert into records values(" + markers + ", :p<raw_long>)");
  // One open statement takes all three rows: after the 21st value the next write begins a new row.
  // The times are 10, 11 and 12 o'clock and f14 is 1, 2, 1, the figures the counts below depend
  // on. Only the first row has a photo.
  for (int r = 0; r < 3; ++r) {
    ok = ok && insert.writeText("2024-05-01 1" + std::to_string(r) + ":00:00");
    for (int i = 1; i <= 19; ++i)
      ok = ok && insert.writeText(i == 1    ? "李四"
                                  : i == 14 ? std::to_string(r % 2 + 1)
                                            : "v" + std::to_string(i));
    ok = ok && insert.writeBytes(r == 0 ? photo : "");
  }
  ok = insert.close() && ok;
  ASSERT_TRUE(ok) << TAVOK_DB_ERROR_TEXT(insert.error());
  // The release has a result of its own, checked because the queries below need the rows to have
  // been kept.
  ASSERT_TRUE(dbReleaseConnection(connection, true, 0).ok);

  connection = dbGetConnection(0, __FILE__, __LINE__);
  ASSERT_NE(connection, nullptr);
  DbStream select;
  std::string name;
  std::string read;
  ok = select.open(*connection, "select f1, photo from records order by t") &&
       select.readText(name) && select.readBytes(read);
  EXPECT_TRUE(ok) << TAVOK_DB_ERROR_TEXT(select.error());
  EXPECT_EQ(name, "李四");
  EXPECT_TRUE(read == photo) << read.size() << " bytes";
  // Reading past the last column moves on to the second row. read still holds the 131072 bytes of
  // the first photo, so it must be emptied, not left alone.
  ok = select.readText(name) && select.readBytes(read);
  EXPECT_TRUE(ok && read.empty());  // a missing photo is a zero-length value
  select.close();
  dbReleaseConnection(connection, true, 0);

  // checktimes (card, start, direction) and checkremaintimes (start, "0"):
  // only the right order counts these rows; a NULL sum reads as 0.
  EXPECT_EQ(run("select count(*) from records where f2 = :c<char[32]> and t >= :s<char[20]> "
                "and f14 = :d<char[4]>",
                {"v2", "2024-05-01 11:00:00", "1"}, 1),
            std::vector<std::string>{"1"});
  connection = dbGetConnection(0, __FILE__, __LINE__);
  ASSERT_NE(connection, nullptr);
  DbStream remain;
  // Starting at -1 shows that a value was really read. Two of the three rows have f14 = 1, so in
  // becomes 2; none has 3, so the second sum is NULL and out becomes 0.
  int64_t in = -1;
  int64_t out = -1;
  ok =
      remain.open(*connection,
                  "select sum(case when f14 = '1' then 1 end), sum(case when f14 = '3' then 1 end) "
                  "from records where t >= :s<char[20]> and :d<char[4]> = '0'") &&
      remain.writeText("2024-05-01 10:00:00") && remain.writeText("0") && remain.readInt(in) &&
      remain.readInt(out) && remain.close();
  EXPECT_TRUE(ok) << TAVOK_DB_ERROR_TEXT(remain.error());
  EXPECT_EQ(in, 2);
  EXPECT_EQ(out, 0);
  dbReleaseConnection(connection, ok, 0);
}

TEST_F(PostgresTest, APhotoQueryKeepsTheRowsReadBeforeAnErrorMidWay) {
  // Row by row through a cursor, so the third row fails after the first were read.
  site_->writeConfig(config("UseDeclareFetch=1;Fetch=1"));
  exec("drop table if exists uploads");
  std::string columns;
  for (int i = 1; i <= 20; ++i) columns += "c" + std::to_string(i) + " varchar(32), ";
  exec("create table uploads(" + columns + "photo bytea)");
  std::string photo(120000, '\0');
  for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>(i % 251);
  for (int r = 1; r <= 3; ++r) {
    DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
    ASSERT_NE(connection, nullptr);
    DbStream stream;
    std::string markers;
    for (int i = 1; i <= 20; ++i) markers += ":v" + std::to_string(i) + "<char[32]>, ";
    bool ok = stream.open(*connection, "insert into uploads values(" + markers + ":p<blob>)");
    for (int i = 1; i <= 20; ++i)
      ok = ok && stream.writeText(i == 1   ? "2024-03-0" + std::to_string(r)
                                  : i == 7 ? "A" + std::to_string(r)
                                           : "x");
    ok = ok && stream.writeBytes(r == 1 ? photo : "p") && stream.close();
    ASSERT_TRUE(ok) << TAVOK_DB_ERROR_TEXT(stream.error());
    dbReleaseConnection(connection, true, 0);
  }
  std::string select = "select ";
  for (int i = 1; i <= 20; ++i) select += "c" + std::to_string(i) + ", ";
  select +=
      "case when c7 = 'A3' then (1 / (length(c7) - 2))::text::bytea else photo end "
      "from uploads where c1 > :a<char[20]> and c1 <= :b<char[20]> and :c<char[8]> = '' "
      "and :d<char[8]> = ''";  // no sort, which would evaluate every row first
  std::vector<MsgRecord> records;
  loopback::CapturedLog log;
  testing::internal::CaptureStdout();
  dbQueryRecordsWithPhotos("2024-01-01", "2024-12-31", "", "", records, select,
                           PhotoFileSettings{});
  std::string printed = testing::internal::GetCapturedStdout();
  // The driver may read one row ahead; what came before the failing row stays.
  ASSERT_GE(records.size(), 1u) << printed;
  EXPECT_LE(records.size(), 2u) << printed;
  EXPECT_EQ(records[0].cardNo, "A1");
  EXPECT_TRUE(TempFolder::read(site_->file("tmp/A1.jpg")) == photo);
  EXPECT_NE(printed.find("ERROR:Exception Handled at utility/db/db.cpp:"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("(SQLSTATE 22012)"), std::string::npos) << printed;
  EXPECT_EQ(log.count("ERROR"), 0);
}

TEST_F(PostgresTest, AWrongPasswordIsLoggedWithoutThePassword) {
  std::string text = server_->odbcText();
  // Swaps the password value alone. The value starts 5 characters after the start of ";Pwd=", and
  // the search for its end begins one character later so as not to find that same semicolon. With
  // a three-letter value the end lies at offset 8, and 8 - 5 = 3 characters are replaced.
  text.replace(text.find(";Pwd=") + 5,
               text.find(';', text.find(";Pwd=") + 1) - text.find(";Pwd=") - 5, "s3cret@x");
  site_->writeConfig("[db]\npool-size=1\ndbstr=" + text + "\n");
  loopback::CapturedLog log;
  EXPECT_EQ(dbGetConnection(0, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(log.count("错误：Exception Handled at "), 1) << log.text();
  EXPECT_EQ(log.count("password authentication failed"), 1) << log.text();
  // Only the first part of the password is searched for, so a message that shows it cut short is
  // caught as well.
  EXPECT_EQ(log.count("s3cret"), 0) << log.text();
}

TEST_F(PostgresTest, AServerThatGoesAwayIsAnErrorAndTheNextRequestAfterItsReturnIsServed) {
  exec("drop table if exists beat");
  exec("create table beat(n int)");
  // A fast shutdown ends open sessions without waiting for clients, so the connection that exec
  // gave back to the pool is now dead.
  ASSERT_TRUE(server_->stop("fast"));

  // The borrowed connection's session is gone: the four-line text with the
  // driver's SQLSTATE, and the set's connections are dropped.
  bool ok = true;
  std::string error;
  run("insert into beat values(:n<int>)", {"1"}, 0, &ok, &error);
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("\nMESSAGE: "), std::string::npos) << error;
  EXPECT_NE(error.find("(SQLSTATE "), std::string::npos) << error;
  // With no connection left in the set, the next request has to log in afresh instead of getting
  // another dead session.
  EXPECT_EQ(connectionPool().connectionCount(0), 0u) << error;

  // While it is down a request gets none.
  loopback::CapturedLog log;
  DbConnection* down = dbGetConnection(0, __FILE__, __LINE__);
  EXPECT_EQ(down, nullptr);
  // Releasing a null connection must be accepted and add nothing to the log: the one error counted
  // below is the failed login.
  dbReleaseConnection(down, false, 0);
  EXPECT_EQ(log.count("错误：Exception Handled at "), 1) << log.text();

  // Back again: the next request is served by a new set.
  std::string why;
  ASSERT_TRUE(server_->startServer(why)) << why;
  // "returning n" makes the insert yield a row, so run can read the value back. ok is still false
  // from the failed insert and has to be set again.
  EXPECT_EQ(run("insert into beat values(:n<int>) returning n", {"2"}, 1, &ok, &error),
            std::vector<std::string>{"2"});
  EXPECT_TRUE(ok) << error;
  // Counted from a separate session: the row with 2 was kept and the failed one with 1 left
  // nothing behind.
  EXPECT_EQ(server_->psql("select count(*) from beat"), "1\n");
  dbClosePool(-1);
  EXPECT_EQ(connectionPool().connectionCount(0), 0u);
}

}  // namespace
