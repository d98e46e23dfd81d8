// Lists from databases: the list query against SQLite through unixODBC and
// against a PostgreSQL server of the test's own, the user-table fields it
// writes, and its failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "service/lists/KeySet.h"
#include "service/lists/ListDatabase.h"
#include "service/lists/ListFile.h"
#include "service/lists/UserTable.h"
#include "support/DbSite.h"
#include "support/LoopbackFixtures.h"
#include "support/PgSuiteServer.h"
#include "utility/db/DbStream.h"
#include "utility/db/db.h"

using namespace tavok;

namespace {

// Fills a persons table through the pool's database 0, runs loadListFromDb over it and compares
// the return code, keys, user-table fields and log. The pool finds its database by the dbstr of
// the fixture's configuration while the load gets a connection text as an argument, so both must
// name the same database for the rows to be found. expectPersonsLoaded holds the expectations that
// SQLite and PostgreSQL share. Both fixtures close the pool before their site goes away.
const std::string kSqlite = "Driver=SQLite3;Database=data/lists.db;JournalMode=WAL";
// The two markers take the time now; only persons valid now are listed.
const std::string kQuery =
    "select card, text14, user15, user9 from persons "
    "where valid_from <= :now<char[20]> and valid_until >= :now2<char[20]> order by card";

// Runs statements on the pool's database 0 and commits.
void exec(const std::vector<std::string>& statements) {
  DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
  ASSERT_NE(connection, nullptr);
  bool ok = true;
  for (const std::string& sql : statements) {
    DbStream stream;
    ok = stream.open(*connection, sql) && stream.close();
    EXPECT_TRUE(ok) << TAVOK_DB_ERROR_TEXT(stream.error());
    if (!ok) break;
  }
  // ok is false as soon as one statement fails, because the loop stops there; the connection goes
  // back with that result.
  dbReleaseConnection(connection, ok, 0);
}

// Dates are texts from year down to second, so string order is time order. 1002 ended in 2001 and
// must be left out; 123 has a NULL in user9.
const std::vector<std::string> kPersons = {
    "create table persons(card varchar(32), text14 varchar(64), user15 varchar(64), "
    "user9 varchar(64), valid_from varchar(20), valid_until varchar(20))",
    "insert into persons values('1001', '张三 三号楼', 'U15', 'U9', '2000-01-01 00:00:00', "
    "'2999-01-01 00:00:00')",
    "insert into persons values('123', 'short', '', NULL, '2000-01-01 00:00:00', "
    "'2999-01-01 00:00:00')",
    "insert into persons values('1002', 'expired', 'x', 'x', '2000-01-01 00:00:00', "
    "'2001-01-01 00:00:00')",
};

std::vector<std::string> keysOf(const KeySet& set) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < set.size(); ++i) out.emplace_back(set.at(i));
  return out;
}

// Loads the persons through the query; keys in set order.
void expectPersonsLoaded(const std::string& connectionText) {
  UserTable table;
  // Ten fields are filed before the load: n0 to n8 must survive it, and n9 must give way to U9.
  std::vector<std::string_view> ten = {"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9"};
  table.setFields("1001", ten);
  // Keys of length 3 take conversion 2: 123 becomes 0000000123, while 1001 has four characters and
  // stays.
  const KeyConversion conversion{{3, 2}};
  KeySetBuilder builder;
  EXPECT_EQ(loadListFromDb(builder, kQuery, connectionText, &conversion, table), 0);
  auto keys = builder.finish();
  EXPECT_EQ(keysOf(*keys), (std::vector<std::string>{"0000000123", "1001"}));
  for (int i = 0; i <= 8; ++i) EXPECT_EQ(table.field("1001", i), "n" + std::to_string(i));
  EXPECT_EQ(table.field("1001", 9), "U9");
  EXPECT_EQ(table.field("1001", 14), "张三 三号楼");
  EXPECT_EQ(table.field("1001", 15), "U15");
  EXPECT_EQ(table.field("0000000123", 14), "short");
  EXPECT_EQ(table.field("0000000123", 9), "") << "NULL reads as an empty text";
  EXPECT_FALSE(table.contains("1002"));
}

class ListDatabaseTest : public ::testing::Test {
 protected:
  ListDatabaseTest() : site_("[db]\ndbstr=" + kSqlite + "\n") {
    // The database path is relative, and SQLite creates a missing file but not a missing folder,
    // so data must exist before the first connection.
    std::filesystem::create_directory(site_.file("data"));
  }
  ~ListDatabaseTest() override { dbClosePool(-1); }
  DbSite site_;
  loopback::CapturedLog log_;
};

TEST_F(ListDatabaseTest, RowsOfTheQueryBecomeKeysAndThreeFieldsInSqlite) {
  exec(kPersons);
  expectPersonsLoaded(kSqlite);
  EXPECT_EQ(log_.count("错误："), 0);
}

TEST_F(ListDatabaseTest, NoQueryOrNoConnectionTextDoesNothing) {
  KeySetBuilder builder;
  UserTable table;
  // A missing query or connection text counts as success: 0, not -1.
  EXPECT_EQ(loadListFromDb(builder, "", kSqlite, nullptr, table), 0);
  EXPECT_EQ(loadListFromDb(builder, kQuery, "", nullptr, table), 0);
  EXPECT_EQ(builder.inserted(), 0u);
}

TEST_F(ListDatabaseTest, ADatabaseErrorIsOneLogLineWithoutThePassword) {
  exec(kPersons);
  KeySetBuilder builder;
  UserTable table;
  EXPECT_EQ(loadListFromDb(builder, "select card from nowhere where 1 = ? and 2 = ?", kSqlite,
                           nullptr, table),
            -1);
  EXPECT_EQ(log_.count("错误：Exception Handled at"), 1);
  EXPECT_EQ(log_.count("SQLTEXT: select card from nowhere"), 1);
  EXPECT_EQ(
      loadListFromDb(builder, kQuery, "Driver=NoSuchDriver;UID=door;PWD=s3cr3tpw", nullptr, table),
      -1);
  // Log counts add up over the test, so the failed connect brings the second error line.
  EXPECT_EQ(log_.count("错误：Exception Handled at"), 2);
  EXPECT_EQ(log_.count("s3cr3tpw"), 0);
  EXPECT_EQ(builder.inserted(), 0u);
}

class ListDatabasePostgres : public PgSuiteServer<::testing::Test> {
 protected:
  void SetUp() override {
    // site_ can't be made earlier, as its configuration needs the server's connection text.
    // Without a server it stays null, which the reset in TearDown accepts.
    if (!requireServer()) return;
    site_ = std::make_unique<DbSite>("[db]\nlogin-timeout=3\ndbstr=" + server_->odbcText() + "\n");
  }
  void TearDown() override {
    dbClosePool(-1);
    site_.reset();
  }
  std::unique_ptr<DbSite> site_;
};

TEST_F(ListDatabasePostgres, RowsOfTheQueryBecomeKeysAndThreeFields) {
  // A persons table already on the server would make the create statement fail.
  exec({"drop table if exists persons"});
  exec(kPersons);
  expectPersonsLoaded(server_->odbcText());
}

}  // namespace
