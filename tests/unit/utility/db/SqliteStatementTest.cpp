// The configured statements' contract against the SQLite ODBC driver through
// unixODBC, on a database file in a module folder of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/DbSite.h"
#include "support/LoopbackFixtures.h"
#include "support/TestFiles.h"
#include "utility/db/DbStream.h"
#include "utility/db/db.h"

using namespace tavok;
using testfiles::u8s;

namespace {

// The path after Database= is relative, so the file lands in the data folder below the module
// folder, which the fixture creates before a connection is asked for.
const std::string kSqliteText = "Driver=SQLite3;Database=data/records.db;JournalMode=WAL";

// GoogleTest builds a new fixture for each test, so each one starts from its own site and an empty
// database. The helpers exec and firstRow borrow a pooled connection and hand it back before they
// return. A test that writes through a connection of its own has to release it first with a true
// outcome, or the rows it wrote stay uncommitted and another connection cannot see them.
class SqliteStatementTest : public ::testing::Test {
 protected:
  SqliteStatementTest() : site_("[db]\npool-size=2\ndbstr=" + kSqliteText + "\n") {
    // SQLite creates a database file that does not exist, but not the folder it belongs in.
    // Without this step the first connection would fail.
    std::filesystem::create_directory(site_.file("data"));
  }
  // A destructor body runs before the members are destroyed, so the pool is closed while site_
  // still exists.
  ~SqliteStatementTest() override { dbClosePool(-1); }

  // Runs each statement (without markers) and commits.
  void exec(const std::vector<std::string>& statements) {
    DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
    // A failed ASSERT leaves just this helper, not the test that called it.
    ASSERT_NE(connection, nullptr);
    bool ok = true;
    for (const std::string& sql : statements) {
      // A new stream for each statement keeps the error text tied to the statement that failed.
      DbStream stream;
      // These statements have no markers, so open and close are all they need. The result of close
      // counts too, as an error may show up only there.
      ok = stream.open(*connection, sql) && stream.close();
      EXPECT_TRUE(ok) << TAVOK_DB_ERROR_TEXT(stream.error());
      // Later statements usually build on earlier ones, such as an insert into a table just
      // created, so going on would only add follow-up errors.
      if (!ok) break;
    }
    // The outcome goes back with the connection, and a true one commits the work for the
    // connections used after it.
    EXPECT_TRUE(dbReleaseConnection(connection, ok, 0).ok);
  }

  // Runs a statement with text values and returns the first row's columns
  // read as texts ("" for no row).
  std::vector<std::string> firstRow(const std::string& sql, const std::vector<std::string>& values,
                                    int columns) {
    DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
    // ASSERT macros need a void function, so this one uses EXPECT and returns by hand. The empty
    // vector then differs from an expected row in size, which fails the caller's comparison as
    // well.
    EXPECT_NE(connection, nullptr);
    if (!connection) return {};
    DbStream stream;
    bool ok = stream.open(*connection, sql);
    // The short circuit stops writing at the first value that fails, so the error reported is that
    // of the first failure.
    for (const std::string& value : values) ok = ok && stream.writeText(value);
    std::vector<std::string> row(static_cast<std::size_t>(columns));
    // End of data is asked for after the values are written, since the result depends on them.
    // Having no row is kept apart from ok because it is no error: with columns = 3 the caller then
    // gets three empty strings.
    bool hasRow = ok && !stream.eof();
    for (std::string& column : row)
      if (hasRow) ok = ok && stream.readText(column);
    // close stands on the left so that it runs even when ok is already false. Written the other
    // way round, a failed read would leave the stream open while its connection goes back to the
    // pool.
    ok = stream.close() && ok;
    EXPECT_TRUE(ok) << TAVOK_DB_ERROR_TEXT(stream.error());
    dbReleaseConnection(connection, ok, 0);
    return row;
  }

  DbSite site_;
};

// The i / 256 term shifts the pattern from one 256-byte run to the next: byte 0 is 0, while byte
// 256 is (1792 + 1) & 0xff = 1. A photo put together with neighbouring runs swapped or dropped
// therefore compares unequal. Zero bytes occur in it as well, so handling it as a C string would
// cut it short.
std::string photoBytes(std::size_t size) {
  std::string photo(size, '\0');
  for (std::size_t i = 0; i < size; ++i) photo[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
  return photo;
}

TEST_F(SqliteStatementTest, RecordInsertBatchReadsBackValueForValue) {
  std::string columns = "t";
  std::string markers = ":t<char[20]>";
  // Columns and markers grow in the same loop, so they stay in step: i = 1 adds ", f1" to one and
  // ", :f1<char[64]>" to the other. With t and the photo that makes 21 markers per record.
  for (int i = 1; i <= 19; ++i) {
    columns += ", f" + std::to_string(i);
    markers += ", :f" + std::to_string(i) + "<char[64]>";
  }
  // The text columns have no declared type, so SQLite keeps the values as they are bound and
  // converts none of them to numbers.
  exec({"create table records(" + columns + ", photo blob)"});
  const std::string sqlstr =
      "insert into records(" + columns + ", photo) values(" + markers + ", :p<raw_long>)";

  // Three records: GBK names, a 131,072-byte photo, a missing one.
  std::vector<std::vector<std::string>> texts(3);
  const std::string photos[3] = {photoBytes(131072), "", photoBytes(10)};
  for (int r = 0; r < 3; ++r) {
    // The day rises with r, so "order by t" returns the records in the order in which they were
    // written.
    texts[r].push_back("2024-05-0" + std::to_string(r + 1) + " 08:00:00");
    for (int i = 1; i <= 19; ++i)
      texts[r].push_back("v" + std::to_string(r) + "_" + std::to_string(i));
  }
  // Index 0 holds t, so index 1 is f1, the column that hex(f1) looks at, and index 4 is f4, the
  // column of the "is null" check.
  texts[0][1] = "张三丰";
  texts[1][1] = "李四";
  texts[2][4] = "";  // an empty text stays empty, never NULL

  DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
  ASSERT_NE(connection, nullptr);
  DbStream insert;
  bool ok = insert.open(*connection, sqlstr);
  // The statement is opened once and fed three sets of 21 values. A complete set makes one record
  // and the next value begins another, so the order of the writes must match the order of the
  // markers.
  for (int r = 0; r < 3; ++r) {
    for (const std::string& text : texts[r]) ok = ok && insert.writeText(text);
    ok = ok && insert.writeBytes(photos[r]);
  }
  // The stream is closed even after a failed write, and before its connection is released.
  ok = insert.close() && ok;
  ASSERT_TRUE(ok) << TAVOK_DB_ERROR_TEXT(insert.error());
  // The insert has to be committed before the select below, which may run on the other connection
  // of the pool.
  ASSERT_TRUE(dbReleaseConnection(connection, true, 0).ok);

  connection = dbGetConnection(0, __FILE__, __LINE__);
  ASSERT_NE(connection, nullptr);
  DbStream select;
  // hex(f1) returns the bytes as they are stored, which reading f1 as text cannot show because
  // text is converted on the way. "f4 is null" tells an empty text from NULL, since both read back
  // as "".
  ASSERT_TRUE(select.open(
      *connection, "select " + columns + ", photo, hex(f1), f4 is null from records order by t"));
  for (int r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    // Reading moves on from one row to the next by itself after the last column: 20 texts, the
    // photo, the hex text and the null flag, 23 values a row. One read too many or too few would
    // shift all that follow.
    ASSERT_FALSE(select.eof());
    for (const std::string& expected : texts[r]) {
      std::string value;
      ASSERT_TRUE(select.readText(value));
      EXPECT_EQ(value, expected);
    }
    std::string photo;
    ASSERT_TRUE(select.readBytes(photo));
    // EXPECT_TRUE on the comparison prints just the size on a mismatch, where EXPECT_EQ would dump
    // both photos into the output.
    EXPECT_TRUE(photo == photos[r]) << photo.size() << " bytes read";
    std::string storedHex;
    // The start value is neither 0 nor 1, so a flag that was not read cannot pass for an answer.
    int64_t isNull = -1;
    ASSERT_TRUE(select.readText(storedHex) && select.readInt(isNull));
    // Three characters of three UTF-8 bytes each give 18 hexadecimal digits.
    if (r == 0) {
      EXPECT_EQ(storedHex, "E5BCA0E4B889E4B8B0");  // UTF-8 in the file
    }
    EXPECT_EQ(isNull, 0);
  }
  // After three full rows nothing may be left, so an extra record would show here.
  EXPECT_TRUE(select.eof());
  EXPECT_TRUE(select.close());
  dbReleaseConnection(connection, true, 0);
}

TEST_F(SqliteStatementTest, ShortRecordLayoutAndATimeValue) {
  // The inserts below name no columns, so their markers have to follow the order in which the
  // columns are declared here.
  exec({"create table short_records(t, name, gender, nation, address, card, hex1, hex2, photo)",
        "create table timed(t, card)"});
  DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
  ASSERT_NE(connection, nullptr);
  DbStream shortInsert;
  bool ok = shortInsert.open(*connection,
                             "insert into short_records values(:t<char[20]>, :n<char[32]>, "
                             ":g<char[8]>, :na<char[16]>, :a<char[128]>, :c<char[32]>, "
                             ":h1<char[32]>, :h2<char[32]>, :p<raw_long>)");
  // Eight texts fill the first eight markers, and the photo written next takes the ninth.
  for (const char* text :
       {"2024-05-01 08:00:00", "王五", "男", "汉族", "北京", "110101199001011234", "0A0B", "0A0B"})
    ok = ok && shortInsert.writeText(text);
  ok = ok && shortInsert.writeBytes("jpg") && shortInsert.close();
  DbStream timed;
  // The fields run from the year down to the second. The value is stored as text with three
  // decimals, hence the ".000" expected below.
  RecordTime time{2024, 5, 6, 7, 8, 9, 0, 0};
  // The second stream opens on the same connection once the first is closed, so both inserts are
  // committed together by the release.
  ok = ok && timed.open(*connection, "insert into timed values(:t<timestamp>, :c<char[32]>)") &&
       timed.writeTime(time) && timed.writeText("C1") && timed.close();
  ASSERT_TRUE(ok) << TAVOK_DB_ERROR_TEXT(shortInsert.error()) << TAVOK_DB_ERROR_TEXT(timed.error());
  // firstRow takes a connection of its own, so the inserts must be committed by now.
  dbReleaseConnection(connection, true, 0);

  // A column from the middle, the last text and the photo's length in bytes ("jpg" is 3) would
  // show values that slipped to a neighbouring column.
  EXPECT_EQ(firstRow("select nation, hex2, length(photo) from short_records", {}, 3),
            (std::vector<std::string>{"汉族", "0A0B", "3"}));
  EXPECT_EQ(firstRow("select t from timed where card=:c<char[32]>", {"C1"}, 1),
            (std::vector<std::string>{"2024-05-06 07:08:09.000"}));
}

// passes(card, at, dir, door_code): the rows make a wrong binding order
// visible, since every swap of the values counts other rows.
TEST_F(SqliteStatementTest, ALongTextIsReadWholeInPieces) {
  exec({"create table notes(n)"});
  std::string longText;
  // Every third character takes several bytes and the others one, so positions in bytes and in
  // characters drift apart. Pieces joined with a wrong length or cut inside a character then give
  // a different text.
  for (int i = 0; i < 12000; ++i)
    longText += i % 3 == 0 ? "长" : "x";  // 20,000 bytes, 12,000 units
  DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
  ASSERT_NE(connection, nullptr);
  DbStream insert;
  std::string read;
  DbStream select;
  // The select follows on the same connection, so it sees the inserted row before anything is
  // committed. The chain stops at the first failure, and both error texts are printed because
  // either stream may hold it.
  bool ok = insert.open(*connection, "insert into notes values(:n<varchar_long>)") &&
            insert.writeText(longText) && insert.close() &&
            select.open(*connection, "select n from notes") && select.readText(read) &&
            select.close();
  EXPECT_TRUE(ok) << TAVOK_DB_ERROR_TEXT(insert.error()) << TAVOK_DB_ERROR_TEXT(select.error());
  EXPECT_TRUE(read == longText) << read.size() << " bytes read";
  dbReleaseConnection(connection, ok, 0);
}

// A kept statement run set after set, each marker's text the same as at
// its last run, changed, emptied and given back: every row holds its own.
TEST_F(SqliteStatementTest, AKeptInsertStoresEachSetsTextsWhetherTheyRepeatOrNot) {
  exec({"create table kept(a, b)"});
  const std::string sqlstr = "insert into kept(a, b) values(:a<char[16]>, :b<char[16]>)";
  const std::vector<std::vector<std::string>> sets = {
      {"张三", "x", "张三", "x"}, {"张三", "李四", "", "x"}, {"", "李四", "ab", "张三"}};
  DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
  ASSERT_NE(connection, nullptr);
  for (const std::vector<std::string>& set : sets) {
    DbStream insert;
    bool ok = insert.openKept(*connection, sqlstr, 2);
    for (const std::string& text : set) ok = ok && insert.writeText(text);
    ok = insert.close() && ok;
    ASSERT_TRUE(ok) << TAVOK_DB_ERROR_TEXT(insert.error());
  }
  ASSERT_TRUE(dbReleaseConnection(connection, true, 0).ok);
  connection = dbGetConnection(0, __FILE__, __LINE__);
  ASSERT_NE(connection, nullptr);
  DbStream select;
  ASSERT_TRUE(select.open(*connection, "select a, b from kept order by rowid"));
  std::vector<std::string> stored;
  for (std::string text; !select.eof() && select.readText(text);) stored.push_back(text);
  EXPECT_TRUE(select.close());
  dbReleaseConnection(connection, true, 0);
  std::vector<std::string> written;
  for (const std::vector<std::string>& set : sets)
    written.insert(written.end(), set.begin(), set.end());
  EXPECT_EQ(stored, written);
}

TEST_F(SqliteStatementTest, CountingStatementsBindInTheirOrder) {
  exec({"create table passes(card, at, dir, door_code, serial)",
        "insert into passes values('A', '2024-05-01 10:00:00', '1', '0', 'S-1')",
        "insert into passes values('A', '2024-05-01 11:00:00', '1', '2', 'S-2')",
        "insert into passes values('A', '2024-05-01 08:00:00', '1', '0', 'S-0')",
        "insert into passes values('A', '2024-05-01 12:00:00', '2', '0', 'S-3')",
        "insert into passes values('B', '2024-05-01 12:30:00', '1', '1', 'S-4')"});
  // The size of expected also sets how many integers are read, one for each column of the single
  // result row.
  struct CountCase {
    std::string sql;
    std::vector<std::string> values;
    std::vector<int64_t> expected;
  };
  // The window leaves out S-0 at 08:00. Card A in direction 1 then counts S-1 and S-2, which is 2,
  // and without the card S-4 joins them, which is 3. For the two sums, swapped values would make
  // both conditions true for all five rows and give 4 and 1 in place of 3 and 1.
  const std::string window = "2024-05-01 09:00:00";
  const std::vector<CountCase> cases = {
      // checktimes: card, window start, direction
      {"select count(*) from passes where card=:c<char[32]> and at>=:s<char[20]> and "
       "dir=:d<char[4]>",
       {"A", window, "1"},
       {2}},
      {"select count(*) from passes where card=:c<char[32]> and at>=:s<char[20]> and "
       "dir=:d<char[4]>",
       {"Z", window, "1"},
       {0}},
      // checktotaltimes: window start, direction
      {"select count(*) from passes where at>=:s<char[20]> and dir=:d<char[4]>",
       {window, "1"},
       {3}},
      // checkremaintimes: window start, "0"; two integers, a NULL sum reads 0
      {"select sum(case when dir='1' then 1 end), sum(case when dir='2' then 1 end) from passes "
       "where at>=:s<char[20]> and :d<char[4]>='0'",
       {window, "0"},
       {3, 1}},
      {"select sum(case when dir='1' then 1 end), sum(case when dir='2' then 1 end) from passes "
       "where at>=:s<char[20]> and :d<char[4]>='0'",
       {"2024-05-01 12:15:00", "0"},
       {1, 0}},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.sql + " / " + c.values[0]);
    DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
    ASSERT_NE(connection, nullptr);
    DbStream stream;
    bool ok = stream.open(*connection, c.sql);
    for (const std::string& value : c.values) ok = ok && stream.writeText(value);
    // Zero is an expected count here, so the counts start at -1 to tell a real 0 from a value that
    // was not read.
    std::vector<int64_t> counts(c.expected.size(), -1);
    // Two sums lie in one row, so the end of data must not be reported between them.
    for (int64_t& count : counts) ok = ok && !stream.eof() && stream.readInt(count);
    ok = stream.close() && ok;
    EXPECT_TRUE(ok) << TAVOK_DB_ERROR_TEXT(stream.error());
    EXPECT_EQ(counts, c.expected);
    dbReleaseConnection(connection, ok, 0);
  }
  // manual-in-auto-out and [app1] sql: the first column as text.
  EXPECT_EQ(firstRow("select door_code from passes where card=:c<char[32]> and dir='1' "
                     "order by at desc limit 1",
                     {"A"}, 1),
            std::vector<std::string>{"2"});
  EXPECT_EQ(firstRow("select serial from passes where card=:c<char[32]> order by at", {"B"}, 1),
            std::vector<std::string>{"S-4"});
  EXPECT_EQ(firstRow("select serial from passes where card=:c<char[32]>", {"nobody"}, 1),
            std::vector<std::string>{""});  // no row: ""
}

TEST_F(SqliteStatementTest, AListQueryWithOneMarkerFedTwiceReturnsItsRows) {
  exec({"create table white(k, f14, f15, f9, from_t, until_t)",
        "insert into white values('K1', '部门', 'F15', NULL, '2024-01-01', '2030-01-01')",
        "insert into white values('K2', 'a', 'b', 'c', '2024-01-01', '2030-01-01')",
        "insert into white values('K3', 'x', 'y', 'z', '2000-01-01', '2001-01-01')"});
  DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
  ASSERT_NE(connection, nullptr);
  DbStream stream;
  const std::string now = "2024-05-01 10:00:00";
  // With a single marker the first write already completes a set, and the second completes
  // another. The rows must still come out once, not doubled. The dates compare as texts: K1 and K2
  // span the given time, while K3 ended in 2001.
  bool ok = stream.open(*connection,
                        "select k, f14, f15, f9 from white where :now<char[20]> between from_t "
                        "and until_t order by k") &&
            stream.writeText(now) && stream.writeText(now);
  std::vector<std::vector<std::string>> rows;
  // ok is part of the condition because a failed read might not bring the stream to its end, and
  // the loop would then not stop.
  while (ok && !stream.eof()) {
    std::vector<std::string> row(4);
    for (std::string& column : row) ok = ok && stream.readText(column);
    rows.push_back(row);
  }
  ok = stream.close() && ok;
  EXPECT_TRUE(ok) << TAVOK_DB_ERROR_TEXT(stream.error());
  dbReleaseConnection(connection, ok, 0);
  // K1's f9 is NULL and reads as an empty text.
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"K1", "部门", "F15", ""},
                                                         {"K2", "a", "b", "c"}}));
}

TEST_F(SqliteStatementTest, ValuesTheStatementCannotTakeAreErrorsThatChangeNoRow) {
  exec({"create table t(a, b, c)", "insert into t values('1', '2', '3')"});
  struct ErrorCase {
    const char* name;
    std::string sql;
    int values;  // texts written
    // The expected text ends with the line break, so it has to match the line to its end.
    std::string varInfo;
  };
  const ErrorCase cases[] = {
      {"a value for a statement without markers", "update t set a='changed'", 1,
       "VARINFO: no marker for the value\n"},
      {"an incomplete set", "insert into t values(:a<char[8]>, :b<char[8]>, :c<int>)", 2,
       "VARINFO: marker 3 of 3 (:c<int>) has no value\n"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
    ASSERT_NE(connection, nullptr);
    DbStream stream;
    bool ok = stream.open(*connection, c.sql);
    // The test leaves open whether a write or the close reports the error, as long as ok is false
    // once the stream is closed.
    for (int i = 0; i < c.values; ++i) ok = ok && stream.writeText("9");
    ok = stream.close() && ok;
    EXPECT_FALSE(ok);
    std::string text = TAVOK_DB_ERROR_TEXT(stream.error());
    // rfind with position 0 checks for a prefix. The text stops at the colon, so the number after
    // it may change as this file is edited.
    EXPECT_EQ(text.rfind("Exception Handled at tests/unit/utility/db/SqliteStatementTest.cpp:", 0),
              0u)
        << text;
    EXPECT_NE(text.find("\nSQLTEXT: " + c.sql + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find(c.varInfo), std::string::npos) << text;
    // The connection goes back with a false outcome, so nothing is committed before firstRow looks
    // at the table.
    dbReleaseConnection(connection, false, 0);
    // The table began with one row whose a is '1'. The update would turn min(a) into "changed",
    // and the insert would raise the count to 2.
    EXPECT_EQ(firstRow("select count(*), min(a) from t", {}, 2),
              (std::vector<std::string>{"1", "1"}));
  }
}

TEST_F(SqliteStatementTest, WhatTheDriverRefusesIsAnErrorText) {
  // No table has been created in this test's database, so a statement that reads from one cannot
  // succeed.
  DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
  ASSERT_NE(connection, nullptr);
  for (const std::string sql :
       {"selec nothing", "select * from no_such_table where a=:a<int>", "select :x from t"}) {
    SCOPED_TRACE(sql);
    DbStream stream;
    EXPECT_FALSE(stream.open(*connection, sql));
    EXPECT_FALSE(stream.writeInt(1));  // nothing runs after the failure
    // The failure of open stays with the stream, so close reports it again and the error text can
    // still be read afterwards.
    EXPECT_FALSE(stream.close());
    std::string text = TAVOK_DB_ERROR_TEXT(stream.error());
    EXPECT_NE(text.find("\nMESSAGE: "), std::string::npos);
    EXPECT_NE(text.find("\nSQLTEXT: " + sql + "\n"), std::string::npos) << text;
  }
  // The same connection serves a working statement after three refused ones. Both variables start
  // with values other than the expected ones, so the checks prove that reading NULL overwrites
  // them.
  DbStream nulls;
  int64_t number = -1;
  std::string text = "x";
  EXPECT_TRUE(nulls.open(*connection, "select NULL, NULL") && nulls.readInt(number) &&
              nulls.readText(text) && nulls.eof() && nulls.close());
  EXPECT_EQ(number, 0);
  EXPECT_EQ(text, "");
  EXPECT_FALSE(nulls.readText(text));  // no row left
  dbReleaseConnection(connection, false, 0);
}

TEST_F(SqliteStatementTest, ARelativeDatabaseFileLivesInTheModuleFolder) {
  // SQLite writes the file when there is something to store, so a table is created before looking
  // for it.
  exec({"create table t(a)"});
  EXPECT_TRUE(std::filesystem::exists(site_.file("data/records.db")));
  // A relative path given to exists is looked up from the process's current folder, where no
  // database may appear.
  EXPECT_FALSE(std::filesystem::exists("data/records.db"));
}

// The sample configuration's database works with no setup: a WAL-mode
// SQLite file in the module folder's data folder.
TEST(SqliteLogOn, TheSampleConfigurationsDatabaseWorksAsShipped) {
  // This file is tests/unit/utility/db/ in the source tree.
  const char* source = std::getenv("TAVOK_SOURCE_DIR");
  // Five steps up from this file pass db, utility, unit and tests and end at the root of the tree.
  // If __FILE__ is itself relative to the root, the result is empty and the sample is looked up
  // from the current folder. The environment variable takes precedence.
  const std::filesystem::path root = source ? std::filesystem::path(source)
                                            : std::filesystem::path(__FILE__)
                                                  .parent_path()
                                                  .parent_path()
                                                  .parent_path()
                                                  .parent_path()
                                                  .parent_path();
  const std::string sample = (root / "config/config.ini").string();
  ASSERT_TRUE(std::filesystem::exists(sample)) << sample;
  // Only dbstr comes from the sample; the pool size is this test's own. A sample without the key
  // would give the empty default and stop the test at the next check.
  const std::string dbstr = readProfileTextIndexed(0, "db", "dbstr", "", sample, 10240);
  ASSERT_NE(dbstr.find("SQLite3"), std::string::npos) << dbstr;
  DbSite site("[db]\npool-size=1\ndbstr=" + dbstr + "\n");
  std::filesystem::create_directory(site.file("data"));
  DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
  ASSERT_NE(connection, nullptr);
  DbStream stream;
  std::string mode;
  EXPECT_TRUE(stream.open(*connection, "pragma journal_mode") && stream.readText(mode) &&
              stream.close());
  EXPECT_EQ(mode, "wal");
  dbReleaseConnection(connection, true, 0);
  // There is no fixture here, so the test closes the pool itself, before its site is destroyed.
  dbClosePool(-1);
  EXPECT_TRUE(std::filesystem::exists(site.file("data/records.db")));
}

// The driver manager would turn non-ASCII characters into others under the
// "C" locale; the SQLite driver gets the path as UTF-8 itself.
TEST(SqliteLogOn, AModuleFolderWithAChineseNameHoldsTheDatabase) {
  TempFolder root;
  // The file system is given the name in UTF-8, while setModuleDir below gets the same name in the
  // encoding used inside the program. The database appears in this folder only if the two are
  // converted correctly.
  const std::string folder = root.file(testfiles::u8s(u8"门禁"));
  std::filesystem::create_directory(folder);
  testfiles::writeAll(folder + "/config.ini",
                      "[db]\npool-size=1\ndbstr=Driver=SQLite3;Database=r.db\n");
  // Both folders are shared by the whole process, so they are put back at the end for the tests
  // that follow.
  const std::string oldModule = moduleDir();
  const std::string oldCurrent = platform::currentFolder();
  setModuleDir(root.path() + "/门禁");  // GBK inside the system
  DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
  ASSERT_NE(connection, nullptr);
  DbStream stream;
  EXPECT_TRUE(stream.open(*connection, "create table t(a)") && stream.close());
  dbReleaseConnection(connection, true, 0);
  dbClosePool(-1);
  setModuleDir(oldModule);
  platform::setCurrentFolder(oldCurrent);
  EXPECT_TRUE(std::filesystem::exists(folder + "/r.db"));
}

TEST(SqliteLogOn, ARefusedConnectionTextLogsItsErrorButNoPassword) {
  // The four texts fail in different ways: a folder that does not exist, an unknown driver, an
  // unknown data source whose name repeats the password, and a malformed text.
  for (const std::string text : {"Driver=SQLite3;Database=/no/such/folder/x.db;PWD=s3cret@x",
                                 "Driver=NoSuchDriver;UID=u;PWD=s3cret@x",
                                 "DSN=s3cret@x;PWD=s3cret@x", ";;;=PWD=s3cret@x{"}) {
    SCOPED_TRACE(text);
    DbSite site("[db]\npool-size=2\ndbstr=" + text + "\n");
    // The capture has to be in place before the connection is tried, because the error goes to the
    // log and the caller gets just a null pointer.
    loopback::CapturedLog log;
    EXPECT_EQ(dbGetConnection(0, __FILE__, __LINE__), nullptr);
    // One failed request logs one error, although the pool has room for two connections.
    EXPECT_EQ(log.count("错误：Exception Handled at "), 1) << log.text();
    EXPECT_EQ(log.count("MESSAGE: "), 1);
    // The search is for the beginning of the password, so a password cut off at its "@" would be
    // found too.
    EXPECT_EQ(log.count("s3cret"), 0) << log.text();
    dbClosePool(-1);
  }
}

}  // namespace
