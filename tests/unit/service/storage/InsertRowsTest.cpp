// The rows a batch stores (runs of up to 21 rows a statement, the
// statements kept with the connection) are the rows the configured
// statement stores record by record: the same records go into two tables of
// the same columns, one batch at a time into one and one record at a time
// into the other, and the tables are compared row by row, the photo column
// included, on SQLite through unixODBC and on a PostgreSQL server the tests
// start. One batch has a refused row in the middle.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "service/storage/RecordDatabase.h"
#include "support/DbSite.h"
#include "support/PgSuiteServer.h"
#include "support/TempFolder.h"
#include "support/TinyBitmap.h"
#include "utility/db/DbStream.h"
#include "utility/db/OdbcConnection.h"
#include "utility/db/db.h"

// The sanitizer build is told of the PostgreSQL driver's own leak in
// InsertContractTest.cpp, of the same program.
using namespace tavok;

namespace {

enum class Backend { sqlite, postgres };

using Row = std::vector<std::string>;

MsgRecord record(int i) {
  MsgRecord r;
  r.name = "张三" + std::to_string(i);
  r.gender = i % 2 ? "男" : "女";
  r.nation = "汉";
  r.birthday = "1990010" + std::to_string(i % 10);
  r.address = i % 3 ? "北京市东城区某街道" + std::to_string(i) + "号" : "";  // empty texts too
  r.cardNo = "C" + std::to_string(1000 + i);
  r.authority = "公安局";
  r.validFrom = "20200101";
  r.validUntil = "20400101";
  r.info = std::string(i % 7 * 9, 'x');  // lengths that change row by row
  r.result = std::to_string(i % 4);
  r.doorAction = "0";
  r.ctrl.resultCode = "0";
  r.ctrl.direction = std::to_string(i % 2);
  r.ctrl.reader = "1";
  r.ctrl.door = "2";
  r.ctrl.userField15 = "部门";
  r.ctrl.userField9 = "工号" + std::to_string(i);
  r.remark = "备注";
  r.ctrl.logTime = "2024-05-06 07:08:" + std::to_string(10 + i % 50);
  return r;
}

class InsertRows : public PgSuiteServer<::testing::TestWithParam<Backend>> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::postgres && !requireServer()) return;
    const std::string text =
        GetParam() == Backend::sqlite ? "Driver=SQLite3;Database=records.db" : server_->odbcText();
    site_ = std::make_unique<DbSite>("[db]\npool-size=2\nlogin-timeout=3\ndbstr=" + text + "\n");
    std::filesystem::create_directory(site_->file("img"));
  }
  void TearDown() override {
    dbClosePool(-1);
    site_.reset();
  }

  // A table of the usual layout (card numbers unique) and its statement.
  InsertSettings table(const std::string& name) {
    std::string columns = "t varchar(32)";
    std::string markers = ":t<char[32]>";
    for (int i = 1; i <= 19; ++i) {
      columns += ", f" + std::to_string(i) + " varchar(64)" + (i == 6 ? " unique" : "");
      markers += ", :f" + std::to_string(i) + "<char[64]>";
    }
    const std::string blob = GetParam() == Backend::postgres ? "bytea" : "blob";
    execOnPool("drop table if exists " + name);
    execOnPool("create table " + name + "(" + columns + ", photo " + blob + ")");
    InsertSettings settings;
    settings.sql = "insert into " + name + " values(" + markers + ", :p<raw_long>)";
    return settings;
  }

  std::vector<Row> rows(const std::string& name) {
    std::vector<Row> out;
    DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
    EXPECT_NE(connection, nullptr);
    if (!connection) return out;
    DbStream stream;
    bool ok = stream.open(*connection, "select * from " + name + " order by f6");
    while (ok && !stream.eof()) {
      Row row(21);
      for (std::size_t i = 0; i < 20; ++i) ok = ok && stream.readText(row[i]);
      ok = ok && stream.readBytes(row[20]);
      out.push_back(row);
    }
    ok = stream.close() && ok;
    EXPECT_TRUE(ok) << TAVOK_DB_ERROR_TEXT(stream.error());
    dbReleaseConnection(connection, ok, 0);
    return out;
  }

  std::unique_ptr<DbSite> site_;
};

TEST_P(InsertRows, ABatchStoresTheRowsTheStatementStoresRecordByRecord) {
  const InsertSettings batched = table("records");
  const InsertSettings oneByOne = table("today");
  // 25 records (a run of 21 and one of 4), then 9 with the third repeating
  // a card of the first batch, then 1; photos made from bitmaps, JPEGs
  // there already and none.
  std::vector<std::vector<MsgRecord>> batches(3);
  for (int i = 0; i < 35; ++i) batches[i < 25 ? 0 : i < 34 ? 1 : 2].push_back(record(i));
  batches[1][2].cardNo = batches[0][3].cardNo;
  for (int i = 0; i < 35; i += 4)
    TempFolder::write(site_->file("img/" + record(i).cardNo + ".bmp"), tinyBmp());
  for (int i = 1; i < 35; i += 5)
    TempFolder::write(site_->file("img/" + record(i).cardNo + ".jpg"),
                      std::string(std::size_t(100 * i), char(i)));

  std::vector<RefusedRecord> refused;
  for (std::vector<MsgRecord>& batch : batches) {
    for (const MsgRecord& one : batch) {
      std::vector<MsgRecord> single = {one};
      std::vector<RefusedRecord> ignored;
      storeRecords(single, oneByOne, ignored);
    }
    ASSERT_EQ(storeRecords(batch, batched, refused), StoreOutcome::done);
  }
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].record.ctrl.userField9, "工号27") << "the refused row is the repeated one";

  const std::vector<Row> stored = rows("records");
  const std::vector<Row> expected = rows("today");
  ASSERT_EQ(stored.size(), 34u);
  ASSERT_EQ(stored.size(), expected.size());
  for (std::size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(stored[i], expected[i]) << "row " << i;
  int photos = 0;
  for (const Row& row : stored) photos += !row[20].empty();
  EXPECT_EQ(photos, 15);

  // The statements outlive the commits: the session keeps them for the next
  // batch (the driver does not drop prepared statements at a commit).
  DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
  ASSERT_TRUE(connection && connection->odbc());
  EXPECT_GE(connection->odbc()->keptStatements(), 1u);
  dbReleaseConnection(connection, true, 0);
}

INSTANTIATE_TEST_SUITE_P(Databases, InsertRows,
                         ::testing::Values(Backend::sqlite, Backend::postgres),
                         [](const auto& info) {
                           return info.param == Backend::sqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
