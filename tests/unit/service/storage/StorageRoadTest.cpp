// Records through the service's own storage road: BizHandler::storeRecord,
// the database pool's worker, the connection pool and an SQLite file that
// cannot be opened at first; and the record files and the monitor feed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "service/services.h"
#include "service/storage/RecordStorage.h"
#include "service/verify/ListChecks.h"
#include "support/DbSite.h"
#include "support/LoopbackFixtures.h"
#include "support/TempFolder.h"
#include "utility/db/DbStream.h"
#include "utility/db/OdbcConnection.h"
#include "utility/db/db.h"

using namespace tavok;

namespace {

// Records enter through BizHandler::storeRecord and are checked where they end up: in an SQLite
// table, in the monitor file msg.txt, or in record files. The database tests hold the storage back
// with a missing folder or a missing connection string and watch the keeper of waiting batches.
// The file tests share a fixture with its own folder and no database. The table's 21 columns must
// stay in step with insertStatement, which names no columns and so binds by position.
const char kTable[] =
    "create table records(t text, f1 text, f2 text, f3 text, f4 text, f5 text, "
    "f6 text, f7 text, f8 text, f9 text, f10 text, f11 text, f12 text, f13 text, "
    "f14 text, f15 text, f16 text, f17 text, f18 text, f19 text, photo blob)";

// Builds one marker for the time, 19 for the text fields and one for the photo, 1 + 19 + 1 = 21,
// in the order of the table's columns.
std::string insertStatement() {
  std::string markers = ":t<char[32]>";
  for (int i = 1; i <= 19; ++i) markers += ", :f" + std::to_string(i) + "<char[64]>";
  return "insert into records values(" + markers + ", :p<raw_long>)";
}

// Every record carries the same second, so file names built from the time stamp alone would
// collide; only the card number tells records apart.
MsgRecord recordOf(const std::string& card) {
  MsgRecord r;
  r.cardNo = card;
  r.timeStamp = "20240506070809";
  r.timeText = "2024-05-06 07:08:09";
  return r;
}

// One statement on its own session of the file.
bool run(const std::string& file, const std::string& sql, std::string* firstColumn = nullptr) {
  DbStatus status;
  auto connection = OdbcConnection::logOn("Driver=SQLite3;Database=" + file, 5, status);
  if (!connection) return false;
  DbStream stream;
  bool ok = stream.open(*connection, sql);
  if (ok && firstColumn && !stream.eof()) ok = stream.readText(*firstColumn);
  // close comes first in the condition so that it runs even after a failed open or read. The
  // commit follows only when all went well; a query without rows still succeeds and leaves
  // firstColumn untouched.
  ok = stream.close() && ok;
  return ok && connection->commit().ok;
}

TEST(StorageRoad, BatchesWaitWhileTheDatabaseCannotBeOpenedAndAreStoredOnceItCan) {
  DbSite site(
      "[db]\npool-size=2\nlogin-timeout=2\ndbstr=Driver=SQLite3;Database=db/records.db\n"
      "[mon]\nhandle=1\n");
  std::filesystem::create_directory(site.file("tmp"));
  ListChecks lists;
  BizHandler biz(lists, "/nonexistent/config.ini");
  biz.settings.commonSaveType = 1;
  biz.settings.dbBufferSize = 2;
  biz.settings.dbSqlstr = insertStatement();
  biz.startRecordStorage();
  ASSERT_EQ(biz.dbPool.start(1, 1, nullptr), 0);

  for (int i = 0; i < 7; ++i) biz.storeRecord(recordOf("C" + std::to_string(i)));
  // No database folder: no log-on, so the batches are kept.
  ASSERT_TRUE(loopback::waitFor([] { return recordStorage().keeper().inMemory() > 0; }));

  // The folder comes with its table at once: a database without the table
  // would refuse the rows for good.
  std::filesystem::create_directory(site.file("db.new"));
  ASSERT_TRUE(run(site.file("db.new/records.db"), kTable));
  std::filesystem::rename(site.file("db.new"), site.file("db"));
  const std::string file = site.file("db/records.db");
  ASSERT_TRUE(loopback::waitFor([] { return recordStorage().keeper().idle(); }));
  biz.flushOpenRecords();
  biz.dbPool.shutdown(3);
  biz.stopRecordStorage();
  dbClosePool(-1);

  std::string count;
  ASSERT_TRUE(run(file, "select count(distinct f6) || '/' || count(*) from records", &count));
  EXPECT_EQ(count, "7/7");
  EXPECT_FALSE(std::filesystem::exists(site.file("data/records.spool")));
  // The monitor feed holds the last record of the last batch handed over.
  EXPECT_EQ(TempFolder::read(site.file("msg.txt")), recordOf("C6").toTabLine());
}

TEST(StorageRoad, WithoutAConfiguredDatabaseBatchesAreDroppedNotKept) {
  DbSite site("[db]\npool-size=1\n");
  std::filesystem::create_directory(site.file("data"));
  ListChecks lists;
  BizHandler biz(lists, "/nonexistent/config.ini");
  biz.settings.commonSaveType = 1;
  biz.settings.dbSqlstr = insertStatement();
  loopback::CapturedLog log;
  biz.startRecordStorage();
  ASSERT_EQ(biz.dbPool.start(1, 1, nullptr), 0);
  biz.storeRecord(recordOf("A"));
  biz.flushOpenRecords();
  biz.dbPool.shutdown(3);
  biz.stopRecordStorage();
  dbClosePool(-1);
  EXPECT_EQ(recordStorage().keeper().inMemory(), 0u);
  EXPECT_FALSE(std::filesystem::exists(site.file("data/records.spool")));
  EXPECT_GE(log.count("错误：获取数据库连接失败！"), 1);
}

class RecordFilesTest : public ::testing::Test {
 protected:
  RecordFilesTest() : biz_(lists_, "/nonexistent/config.ini") {
    biz_.settings.commonSaveType = 0;  // files only
    biz_.settings.dataDatadir = folder_.path() + "/rec/";
    biz_.settings.dataXmlFormat = "<r><t>%s</t><d>%d</d><n>%n</n></r>";
    std::filesystem::create_directory(folder_.file("rec"));
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.file("rec")))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempFolder folder_;
  ListChecks lists_;
  BizHandler biz_;
};

TEST_F(RecordFilesTest, TheFormatIsComparedExactly) {
  struct Case {
    const char* format;
    std::size_t files;
  };
  for (const Case& c : {Case{"XML", 0}, Case{"", 0}, Case{"txt", 1}, Case{"xml", 1}}) {
    // The folder is emptied for each format, otherwise the file of the "txt" turn would be counted
    // again in the "xml" turn.
    std::filesystem::remove_all(folder_.file("rec"));
    std::filesystem::create_directory(folder_.file("rec"));
    biz_.settings.dataFormat = c.format;
    biz_.storeRecord(recordOf("12345678"));
    EXPECT_EQ(files().size(), c.files) << c.format;
  }
}

TEST_F(RecordFilesTest, EightThreadsInOneSecondWriteEightXmlFiles) {
  biz_.settings.dataFormat = "xml";
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([this, i] { biz_.storeRecord(recordOf("C" + std::to_string(i))); });
  for (std::thread& t : threads) t.join();
  const std::vector<std::string> names = files();
  ASSERT_EQ(names.size(), 8u);
  for (const std::string& name : names) {
    // The 14 digits of the time stamp and a dash make 15 characters. This part is the same for all
    // eight, so what follows must keep the names apart.
    EXPECT_EQ(name.substr(0, 15), "20240506070809-");
    // A "%d" or "%n" of the template is text, never a read or a write.
    const std::string text = TempFolder::read(folder_.file("rec/" + name));
    EXPECT_NE(text.find("<d>%d</d><n>%n</n>"), std::string::npos) << text;
  }
}

TEST_F(RecordFilesTest, TxtFilesOfOneSecondCollectTheirLinesAndAMissingFolderCostsOneFile) {
  biz_.settings.dataFormat = "txt";
  biz_.storeRecord(recordOf("A"));
  biz_.storeRecord(recordOf("B"));
  ASSERT_EQ(files().size(), 1u);
  EXPECT_EQ(TempFolder::read(folder_.file("rec/" + files()[0])),
            recordOf("A").toTabLine() + recordOf("B").toTabLine());

  std::filesystem::remove_all(folder_.file("rec"));
  loopback::CapturedLog log;
  biz_.storeRecord(recordOf("C"));
  // The record that meets the missing folder fails with one log line, but the failure creates the
  // folder again, so record D gets its file.
  EXPECT_EQ(log.count("错误：打开文件失败="), 1);
  ASSERT_TRUE(std::filesystem::exists(folder_.file("rec"))) << "made for the next record";
  biz_.storeRecord(recordOf("D"));
  EXPECT_EQ(files().size(), 1u);
}

}  // namespace
