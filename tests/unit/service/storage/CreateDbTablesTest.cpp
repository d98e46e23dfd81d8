// createDbTables on SQLite files of a module folder of the test's own: the
// statements on each configured database, the banner on an error, the
// databases named once, the skipped "access" texts, and a database that
// could not be reached tried again until it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "service/storage/CreateDbTables.h"
#include "support/DbSite.h"
#include "support/LoopbackFixtures.h"
#include "utility/db/DbStream.h"
#include "utility/db/OdbcConnection.h"

using namespace tavok;

namespace {

std::string sqliteText(const DbSite& site, const std::string& file) {
  return "Driver=SQLite3;Database=" + site.file(file);
}

// The tables of an SQLite file, by name, comma-separated.
std::string tablesOf(const std::string& connectionText) {
  DbStatus status;
  auto connection = OdbcConnection::logOn(connectionText, 5, status);
  if (!connection) return "no connection";
  DbStream stream;
  std::string names;
  bool ok =
      stream.open(*connection, "select name from sqlite_master where type = 'table' order by name");
  while (ok && !stream.eof()) {
    std::string name;
    ok = stream.readText(name);
    names += (names.empty() ? "" : ",") + name;
  }
  stream.close();
  return names;
}

TEST(CreateDbTables, EachDatabaseGetsTheTablesAndAnErrorNamesItsDatabase) {
  DbSite site;
  const std::string records = sqliteText(site, "records.db");
  const std::string white = sqliteText(site, "white.db");
  site.writeConfig("[db]\nenable-white=1\nwhitedb=" + white + "\nenable-black=1\nblackdb=" + white +
                   "\ndbstr=" + records +
                   "\ncreate-sqlserver-sql=create table a(x int);;create table b(y int);\n");
  createDbTables(0);
  EXPECT_EQ(tablesOf(records), "a,b");
  EXPECT_EQ(tablesOf(white), "a,b");

  // At the next start the tables exist: the first statement fails on each
  // database, which is named by its first label, and the work goes on.
  loopback::CapturedLog log;
  createDbTables(0);
  EXPECT_EQ(log.count("尝试创建数据库表，如果提示已经存在的错误信息，请忽略。"), 2);
  EXPECT_EQ(log.count("数据库：白名单数据库，错误："), 1);
  EXPECT_EQ(log.count("数据库：刷卡记录数据库，错误："), 1);
  EXPECT_EQ(log.count("黑名单数据库"), 0);
}

TEST(CreateDbTables, TheNumberedSectionComesFirstAndAccessTextsAreSkipped) {
  DbSite site;
  const std::string records = sqliteText(site, "records.db");
  const std::string access = sqliteText(site, "Door_ACCESS.db");
  site.writeConfig("[db]\ndbstr=" + access +
                   "\ncreate-sqlserver-sql=create table a(x int)\n[db4]\n"
                   "enable-white=1\nwhitedb=" +
                   records + "\n");
  loopback::CapturedLog log;
  createDbTables(4);
  EXPECT_EQ(tablesOf(records), "a");
  EXPECT_FALSE(std::filesystem::exists(site.file("Door_ACCESS.db")));
  EXPECT_EQ(log.count("尝试创建数据库表"), 0);
}

TEST(CreateDbTables, OnlyADatabaseNotReachedYetIsTriedAgainAndAnExistingTableCountsAsDone) {
  DbSite site;
  const std::string records = sqliteText(site, "later/records.db");  // no folder yet
  const std::string white = sqliteText(site, "white.db");
  site.writeConfig("[db]\nenable-white=1\nwhitedb=" + white + "\ndbstr=" + records +
                   "\ncreate-sqlserver-sql=create table a(x int)\n");
  std::set<std::string> done;
  EXPECT_FALSE(createDbTables(0, done));
  EXPECT_EQ(tablesOf(white), "a");

  std::filesystem::create_directory(site.file("later"));
  loopback::CapturedLog log;
  EXPECT_TRUE(createDbTables(0, done));
  EXPECT_EQ(tablesOf(records), "a");
  EXPECT_EQ(log.count("尝试创建数据库表"), 0) << "the white database is not run again";

  std::set<std::string> nextStart;
  EXPECT_TRUE(createDbTables(0, nextStart)) << "\"already exists\" cannot be mended by trying";
  EXPECT_EQ(log.count("尝试创建数据库表"), 2);
}

}  // namespace
