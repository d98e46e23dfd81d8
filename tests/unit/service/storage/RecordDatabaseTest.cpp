// A commit the driver reports as done on a session it then reports dead
// (the PostgreSQL driver does so when the server ends the session during
// the unit of work: the records are not stored) keeps the records for the
// retry instead of counting them as stored.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service/storage/RecordDatabase.h"
#include "support/DbSite.h"
#include "utility/db/DbStream.h"
#include "utility/db/OdbcConnection.h"

using namespace tavok;

namespace {

// A real SQLite session whose commit can behave as the PostgreSQL driver's
// does when the server ended the session: the work is undone, the commit is
// reported as done and the driver says the session is dead from then on.
class SessionEndedAtCommit : public DbConnection {
 public:
  explicit SessionEndedAtCommit(std::unique_ptr<OdbcConnection> session)
      : session_(std::move(session)) {}

  DbStatus commit() override {
    if (!endAtCommit_) return session_->commit();
    session_->rollback();
    dead_ = true;
    return DbStatus::success();
  }
  DbStatus rollback() override { return session_->rollback(); }
  OdbcConnection* odbc() override { return session_.get(); }
  bool driverReportsDead() override { return dead_; }

  void endAtCommit() { endAtCommit_ = true; }

 private:
  std::unique_ptr<OdbcConnection> session_;
  bool endAtCommit_ = false;
  bool dead_ = false;
};

class StoreOnConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    DbStatus status;
    auto session =
        OdbcConnection::logOn("Driver=SQLite3;Database=" + site_.file("records.db"), 3, status);
    ASSERT_NE(session, nullptr) << status.message;
    connection_ = std::make_unique<SessionEndedAtCommit>(std::move(session));
    ASSERT_TRUE(
        run("create table records(t varchar(32), name varchar(64), gender varchar(64), "
            "nation varchar(64), address varchar(64), card varchar(64), hex1 varchar(64), "
            "hex2 varchar(64), photo blob)"));
    ASSERT_TRUE(connection_->commit().ok);
    settings_.appId = 3;  // the short layout: the time, seven texts and the photo
    settings_.sql =
        "insert into records values(:t<char[32]>, :a<char[64]>, :b<char[64]>, :c<char[64]>, "
        ":d<char[64]>, :e<char[64]>, :f<char[64]>, :g<char[64]>, :p<raw_long>)";
  }

  ::testing::AssertionResult run(const std::string& sql) {
    DbStream stream;
    if (stream.open(*connection_, sql) && stream.close()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << TAVOK_DB_ERROR_TEXT(stream.error());
  }

  std::size_t storedRows() {
    DbStream stream;
    int64_t count = -1;
    if (!(stream.open(*connection_, "select count(*) from records") && stream.readInt(count) &&
          stream.close()))
      return std::size_t(-1);
    return std::size_t(count);
  }

  static std::vector<MsgRecord> batch(std::size_t size) {
    std::vector<MsgRecord> records(size);
    for (std::size_t i = 0; i < size; ++i) records[i].cardNo = "C" + std::to_string(i);
    return records;
  }

  DbSite site_;
  std::unique_ptr<SessionEndedAtCommit> connection_;
  InsertSettings settings_;
};

TEST_F(StoreOnConnection, ACommitReportedDoneOnASessionThatThenIsDeadKeepsTheRecords) {
  std::vector<MsgRecord> stored = batch(3);
  std::vector<RefusedRecord> refused;
  bool commitAtRelease = false;
  ASSERT_EQ(storeRecordsOn(*connection_, stored, settings_, commitAtRelease, refused),
            StoreOutcome::done);
  EXPECT_TRUE(stored.empty());
  EXPECT_TRUE(commitAtRelease);
  EXPECT_EQ(storedRows(), 3u);

  connection_->endAtCommit();
  std::vector<MsgRecord> records = batch(21);
  EXPECT_EQ(storeRecordsOn(*connection_, records, settings_, commitAtRelease, refused),
            StoreOutcome::unreachable);
  EXPECT_EQ(records.size(), 21u) << "the batch waits for the retry";
  EXPECT_FALSE(commitAtRelease);
  EXPECT_EQ(storedRows(), 3u);
}

}  // namespace
