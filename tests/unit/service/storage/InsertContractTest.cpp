// The insert statement's contract, the same cases against the SQLite
// driver through unixODBC and against a PostgreSQL server the tests start
// themselves: the values of both layouts in their order, the time as text
// or as a date-time value, the photo as the JPEG's bytes, a refused row
// costing only itself, and failures of the table keeping the whole batch.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "service/storage/RecordDatabase.h"
#include "support/DbSite.h"
#include "support/LoopbackFixtures.h"
#include "support/PgSuiteServer.h"
#include "support/TempFolder.h"
#include "support/TinyBitmap.h"
#include "utility/db/DbStream.h"
#include "utility/db/db.h"

// The PostgreSQL driver itself leaks a little when a statement fails on a
// session the server ended; the sanitizer build's leak checker is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:psqlodbcw.so\n"; }

using namespace tavok;

namespace {

// Checks storeRecords by writing batches through it and reading the tables back over the same
// connection pool. Each case runs once for each value of this enum; the value picks the connection
// text, the photo column's type and the few places where the two databases word things
// differently. The fixture first writes a site whose configuration names the database, then
// creates tables and lends sessions from the pool, so the site must exist before a statement runs
// and the pool must close before the site goes. A case usually creates a table, stores records,
// then compares outcome, leftover batch, refused records and table contents.
enum class Backend { sqlite, postgres };

StoreOutcome store(std::vector<MsgRecord>& records, const InsertSettings& settings,
                   std::vector<RefusedRecord>* refused = nullptr) {
  // Takes the refused records when the caller passes no vector, because storeRecords needs one to
  // fill; such a case can judge only by the outcome, the batch and the table.
  std::vector<RefusedRecord> ignored;
  return storeRecords(records, settings, refused ? *refused : ignored);
}

// A record whose every text names its field, so the column order shows.
MsgRecord namedRecord(const std::string& card) {
  MsgRecord r;
  // The name and the nation hold Chinese text instead of their field names, so the round trip also
  // covers UTF-8 and the short layout's change of the nation has something to work on.
  r.name = "张三";
  r.gender = "gender";
  r.nation = "汉";
  r.birthday = "birthday";
  r.address = "address";
  r.cardNo = card;
  r.authority = "authority";
  r.validFrom = "validFrom";
  r.validUntil = "validUntil";
  r.info = "info";
  r.result = "result";
  r.doorAction = "doorAction";
  r.ctrl.resultCode = "resultCode";
  r.ctrl.direction = "direction";
  r.ctrl.reader = "reader";
  r.ctrl.door = "door";
  r.ctrl.userField15 = "userField15";
  r.ctrl.userField9 = "userField9";
  r.remark = "remark";
  // Bound by the short layout only; the list of usual texts below therefore has no entry for it.
  r.ctrl.hexCard = "hexCard";
  r.ctrl.logTime = "2024-05-06 07:08:09";
  return r;
}

// Entry i belongs to column f(i+1): "CARD" is the sixth entry, so it lands in f6, the unique
// column the cases sort by. The list matches only a record made by namedRecord("CARD").
const std::vector<std::string> kUsualTexts = {
    "张三",      "gender",     "汉",          "birthday",   "address",    "CARD",       "authority",
    "validFrom", "validUntil", "info",        "result",     "doorAction", "resultCode", "direction",
    "reader",    "door",       "userField15", "userField9", "remark"};

class InsertContract : public PgSuiteServer<::testing::TestWithParam<Backend>> {
 protected:
  void SetUp() override {
    // Returning here leaves site_ null. TearDown still runs after that, and its reset of an empty
    // pointer does nothing.
    if (GetParam() == Backend::postgres && !requireServer()) return;
    const std::string text =
        GetParam() == Backend::sqlite ? "Driver=SQLite3;Database=records.db" : server_->odbcText();
    // Two sessions are needed by the case that holds two at once; with a smaller pool it could not
    // mark both.
    site_ = std::make_unique<DbSite>("[db]\npool-size=2\nlogin-timeout=3\ndbstr=" + text + "\n");
    std::filesystem::create_directory(site_->file("img"));
    // A server that outlives one case may still hold the tables of an earlier one, and the plain
    // create table statements below would then fail.
    exec("drop table if exists records");
    exec("drop table if exists short_records");
  }
  void TearDown() override {
    // The pool closes before the site is destroyed, so no pooled session outlives the
    // configuration and folder it was opened for.
    dbClosePool(-1);
    site_.reset();
  }

  bool postgres() const { return GetParam() == Backend::postgres; }
  std::string blobType() const { return postgres() ? "bytea" : "blob"; }

  void exec(const std::string& sql) { execOnPool(sql); }

  // The usual layout's table (card numbers unique) and its statement.
  InsertSettings usualTable(const std::string& timeColumn = "varchar(32)",
                            const std::string& timeMarker = ":t<char[32]>") {
    std::string columns = "t " + timeColumn;
    std::string markers = timeMarker;
    // Builds columns and markers in step, since the insert names no columns and binds by position.
    // For i = 6 this adds ", f6 varchar(64) unique" and ", :f6<char[64]>". With the time and the
    // photo, both lists have 21 entries.
    for (int i = 1; i <= 19; ++i) {
      columns += ", f" + std::to_string(i) + " varchar(64)" + (i == 6 ? " unique" : "");
      markers += ", :f" + std::to_string(i) + "<char[64]>";
    }
    exec("create table records(" + columns + ", photo " + blobType() + ")");
    InsertSettings settings;
    settings.sql = "insert into records values(" + markers + ", :p<raw_long>)";
    return settings;
  }

  // Every row's columns as texts, then the photo's length and its NULL-ness.
  std::vector<std::vector<std::string>> rows(const std::string& sql, int texts) {
    std::vector<std::vector<std::string>> out;
    DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
    EXPECT_NE(connection, nullptr);
    // EXPECT_NE records the failure but goes on, so the null pointer has to be caught here before
    // it is dereferenced.
    if (!connection) return out;
    DbStream stream;
    bool ok = stream.open(*connection, sql);
    while (ok && !stream.eof()) {
      std::vector<std::string> row(static_cast<std::size_t>(texts));
      // Columns are read strictly in select order. After one failed read the && skips the others,
      // and the loop condition ends the reading.
      for (std::string& column : row) ok = ok && stream.readText(column);
      std::string photo;
      ok = ok && stream.readBytes(photo);
      // The photo's bytes become the last element, at index texts: with 20 texts a row has 21
      // elements and the photo is row[20].
      row.push_back(photo);
      out.push_back(row);
    }
    // The close stands on the left of && so that it also runs after a failed read, before the
    // connection is given back.
    ok = stream.close() && ok;
    EXPECT_TRUE(ok) << TAVOK_DB_ERROR_TEXT(stream.error());
    dbReleaseConnection(connection, ok, 0);
    return out;
  }

  std::unique_ptr<DbSite> site_;
};

TEST_P(InsertContract, TheUsualLayoutBindsTheControllerTimeAndNineteenTextsInOrder) {
  InsertSettings settings = usualTable();
  std::vector<MsgRecord> records = {namedRecord("CARD")};
  MsgRecord noControllerTime = namedRecord("CARD2");
  noControllerTime.ctrl.logTime.clear();  // a record of the local reader
  noControllerTime.timeText = "2023-01-02 03:04:05";
  records.push_back(noControllerTime);
  ASSERT_EQ(store(records, settings), StoreOutcome::done);
  EXPECT_TRUE(records.empty());

  // Sorting by card puts "CARD" before "CARD2", which fixes the indexes below. The 20 texts are
  // the time and f1 to f19.
  auto stored = rows("select * from records order by f6", 20);
  ASSERT_EQ(stored.size(), 2u);
  std::vector<std::string> expected = {"2024-05-06 07:08:09"};
  expected.insert(expected.end(), kUsualTexts.begin(), kUsualTexts.end());
  expected.push_back("");  // no photo file: a zero-length value
  EXPECT_EQ(stored[0], expected);
  EXPECT_EQ(stored[1][0], "2023-01-02 03:04:05");
  EXPECT_EQ(rows("select t, f1, photo from records where photo is null", 2).size(), 0u)
      << "an empty photo is never NULL";
}

TEST_P(InsertContract, WithIsStrTimeZeroTheRecordsOwnTimeIsBoundAsADateTime) {
  // The marker asks for a timestamp on both databases; only the column type differs, text on
  // SQLite and a real timestamp on PostgreSQL.
  InsertSettings settings = usualTable(postgres() ? "timestamp" : "varchar(32)", ":t<timestamp>");
  settings.timeAsText = false;
  MsgRecord record = namedRecord("CARD");
  // The record also carries the controller's text of 2024, so a stored 2022 shows which of the two
  // times was bound.
  record.time = RecordTime{2022, 11, 12, 13, 14, 15, 0, 0};
  std::vector<MsgRecord> records = {record};
  ASSERT_EQ(store(records, settings), StoreOutcome::done);
  auto stored =
      rows(postgres() ? "select to_char(t, 'YYYY-MM-DD HH24:MI:SS'), f6, photo from records"
                      : "select t, f6, photo from records",
           2);
  ASSERT_EQ(stored.size(), 1u);
  // "2022-11-12 13:14:15" is 19 characters; the cut ignores a fraction of a second that may follow
  // in the text.
  EXPECT_EQ(stored[0][0].substr(0, 19), "2022-11-12 13:14:15") << "not the controller's text";
}

TEST_P(InsertContract, TheShortLayoutOfApplicationThreeBindsSevenTexts) {
  exec(
      "create table short_records(t varchar(32), name varchar(64), gender varchar(64), "
      "nation varchar(64), address varchar(64), card varchar(64), hex1 varchar(64), "
      "hex2 varchar(64), photo " +
      blobType() + ")");
  InsertSettings settings;
  // The application number selects the layout, so the statement has to offer exactly the time,
  // seven texts and the photo.
  settings.appId = 3;
  settings.sql =
      "insert into short_records values(:t<char[32]>, :a<char[64]>, :b<char[64]>, :c<char[64]>, "
      ":d<char[64]>, :e<char[64]>, :f<char[64]>, :g<char[64]>, :p<raw_long>)";
  std::vector<MsgRecord> records = {namedRecord("CARD")};
  ASSERT_EQ(store(records, settings), StoreOutcome::done);
  auto stored = rows("select * from short_records", 8);
  ASSERT_EQ(stored.size(), 1u);
  // Two values differ from the plain record: the nation "汉" is stored as "汉族", and the one hexCard
  // fills both hex1 and hex2.
  EXPECT_EQ(stored[0], (std::vector<std::string>{"2024-05-06 07:08:09", "张三", "gender", "汉族",
                                                 "address", "CARD", "hexCard", "hexCard", ""}));
}

TEST_P(InsertContract, ThePhotoIsTheJpegMadeOnceFromTheBitmap) {
  InsertSettings settings = usualTable();
  TempFolder::write(site_->file("img/12345678.bmp"), tinyBmp());
  std::vector<MsgRecord> records = {namedRecord("12345678")};
  ASSERT_EQ(store(records, settings), StoreOutcome::done);
  const std::string jpeg = TempFolder::read(site_->file("img/12345678.jpg"));
  ASSERT_GE(jpeg.size(), 2u);
  // FF D8 is the marker every JPEG starts with, so the file is a conversion and not a renamed
  // bitmap.
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  auto stored = rows("select f6, photo from records", 1);
  ASSERT_EQ(stored.size(), 1u);
  // Compared inside EXPECT_TRUE so that a mismatch prints a length instead of the whole binary
  // value.
  EXPECT_TRUE(stored[0][1] == jpeg) << stored[0][1].size() << " bytes";

  // An existing JPEG is used as it is; a second store converts nothing.
  TempFolder::write(site_->file("img/12345678.jpg"), "kept");
  // The card is unique in the table, so the same card could not be stored again while its first
  // row is there.
  exec("delete from records");
  records = {namedRecord("12345678")};
  ASSERT_EQ(store(records, settings), StoreOutcome::done);
  // The bitmap is still in the folder; a second conversion would have replaced these four bytes.
  EXPECT_EQ(rows("select f6, photo from records", 1).at(0).at(1), "kept");
}

TEST_P(InsertContract, NoPhotoIsReadOutsideTheImageFolderOrAboveTheLimit) {
  InsertSettings settings = usualTable();
  // Placed beside img, exactly where "../secret" would lead if the card number were joined to the
  // folder as a path.
  TempFolder::write(site_->file("secret.jpg"), "secret");
  TempFolder::write(site_->file("img/87654321.jpg"), std::string(kLongestPhoto + 1, 'x'));
  TempFolder::write(site_->file("img/11223344.jpg"), std::string(kLongestPhoto, 'y'));
  loopback::CapturedLog log;
  std::vector<MsgRecord> records = {namedRecord("../secret"), namedRecord("87654321"),
                                    namedRecord("11223344")};
  ASSERT_EQ(store(records, settings), StoreOutcome::done);
  auto stored = rows("select f6, photo from records order by f6", 1);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0], (std::vector<std::string>{"../secret", ""}));
  EXPECT_EQ(stored[1][1], std::string(kLongestPhoto, 'y'));  // the limit itself is stored whole
  EXPECT_EQ(stored[2], (std::vector<std::string>{"87654321", ""}));  // never cut
  // Only the file one byte over the limit logs this text. All three records are stored regardless:
  // an unusable photo costs the photo, not the row.
  EXPECT_EQ(log.count("超过131072字节"), 1);
}

TEST_P(InsertContract, ARowBreakingAConstraintIsRefusedAndTheOtherTwentyStored) {
  InsertSettings settings = usualTable();
  std::vector<MsgRecord> batch;
  for (int i = 0; i < 21; ++i) batch.push_back(namedRecord("C" + std::to_string(100 + i)));
  // Index 2 held C102, so C100, C101 and C103 to C120 remain: 20 rows. The remark identifies the
  // refused record, as its card no longer does.
  batch[2].cardNo = "C100";  // the third row repeats the first card
  batch[2].remark = "the refused one";
  loopback::CapturedLog log;
  std::vector<RefusedRecord> refused;
  ASSERT_EQ(store(batch, settings, &refused), StoreOutcome::done);
  EXPECT_TRUE(batch.empty());
  auto stored = rows("select f6, photo from records order by f6", 1);
  ASSERT_EQ(stored.size(), 20u);
  EXPECT_EQ(stored[1][0], "C101");
  EXPECT_EQ(stored[2][0], "C103");  // only the refused row is missing
  EXPECT_EQ(log.count("错误："), 1);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].record.remark, "the refused one");
  // 23505 is PostgreSQL's SQLSTATE for a unique violation; SQLite names the UNIQUE constraint in
  // its message.
  EXPECT_NE(refused[0].error.find(postgres() ? "23505" : "UNIQUE"), std::string::npos)
      << refused[0].error;

  // The connection is free and the next batch is stored.
  std::vector<MsgRecord> next = {namedRecord("C200")};
  ASSERT_EQ(store(next, settings), StoreOutcome::done);
  EXPECT_EQ(rows("select f6, photo from records", 1).size(), 21u);
}

TEST_P(InsertContract, ABatchEveryRowOfWhichIsRefusedIsKeptAndRefusedOnlyBesideStoredRows) {
  InsertSettings settings = usualTable();
  std::vector<MsgRecord> first = {namedRecord("C1"), namedRecord("C2")};
  ASSERT_EQ(store(first, settings), StoreOutcome::done);
  std::vector<MsgRecord> repeats = {namedRecord("C1"), namedRecord("C2")};
  std::vector<RefusedRecord> refused;
  // With every row refused, nothing proves that the table accepts rows at all, so the outcome is
  // the one for a failed storage.
  EXPECT_EQ(store(repeats, settings, &refused), StoreOutcome::unreachable);
  EXPECT_EQ(repeats.size(), 2u) << "no row beside them was stored: kept for the retry";
  EXPECT_TRUE(refused.empty());
  // The batch is now C1, C3, C2. Storing C3 shows the table works, which turns the other two into
  // refused records and leaves three rows.
  repeats.insert(repeats.begin() + 1, namedRecord("C3"));
  EXPECT_EQ(store(repeats, settings, &refused), StoreOutcome::done);
  EXPECT_EQ(refused.size(), 2u);
  EXPECT_EQ(rows("select f6, photo from records", 1).size(), 3u);
}

TEST_P(InsertContract, AMissingTableOrColumnKeepsTheWholeBatchUntilTheTableIsThere) {
  InsertSettings settings = usualTable();
  exec("drop table records");
  std::vector<MsgRecord> batch;
  for (int i = 0; i < 5; ++i) batch.push_back(namedRecord("C" + std::to_string(i)));
  loopback::CapturedLog log;
  std::vector<RefusedRecord> refused;
  EXPECT_EQ(store(batch, settings, &refused), StoreOutcome::unreachable);
  EXPECT_EQ(batch.size(), 5u);
  EXPECT_TRUE(refused.empty());
  EXPECT_EQ(log.count("错误："), 1) << "one line for the batch";

  InsertSettings extraColumn = usualTable();  // the table again, without the statement's column
  // The list names 21 columns for the 21 markers, so the counts agree and the unknown name alone
  // makes the statement fail.
  extraColumn.sql =
      "insert into records(t, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, "
      "f13, f14, f15, f16, f17, f18, f19, no_such_column) " +
      extraColumn.sql.substr(extraColumn.sql.find("values"));
  EXPECT_EQ(store(batch, extraColumn, &refused), StoreOutcome::unreachable);
  EXPECT_EQ(batch.size(), 5u);

  EXPECT_EQ(store(batch, settings, &refused), StoreOutcome::done);
  EXPECT_EQ(rows("select f6, photo from records", 1).size(), 5u);
  EXPECT_TRUE(refused.empty());
}

// A session that met a failure of the storage (SQLite sessions opened while
// the file was read-only stay so) is not lent again, nor are the free ones
// beside it: each session here carries a temporary table of its own.
TEST_P(InsertContract, AFailureOfTheStorageRetiresTheSessionsSoTheNextStoreLogsOnAfresh) {
  InsertSettings settings = usualTable();
  DbConnection* first = dbGetConnection(0, __FILE__, __LINE__);
  DbConnection* second = dbGetConnection(0, __FILE__, __LINE__);
  ASSERT_TRUE(first && second);
  // Both sessions are held together, so each gets its own mark table; a temporary table is visible
  // only to the session that created it.
  for (DbConnection* session : {first, second}) {
    DbStream stream;
    EXPECT_TRUE(stream.open(*session, "create temporary table mark(x integer)") && stream.close());
    dbReleaseConnection(session, true, 0);
  }
  exec("drop table records");
  std::vector<MsgRecord> batch = {namedRecord("C1")};
  EXPECT_EQ(store(batch, settings), StoreOutcome::unreachable);

  DbConnection* next = dbGetConnection(0, __FILE__, __LINE__);
  ASSERT_NE(next, nullptr);
  DbStream stream;
  // On either old session this select would succeed with a count of 0. Its failure shows that the
  // session was opened after the storage error.
  EXPECT_FALSE(stream.open(*next, "select count(*) from mark") && stream.close())
      << "a session of before the failure";
  dbReleaseConnection(next, false, 0);
}

INSTANTIATE_TEST_SUITE_P(Databases, InsertContract,
                         ::testing::Values(Backend::sqlite, Backend::postgres),
                         [](const auto& info) {
                           // Names the runs by database in test output and filters; the names must
                           // be unique and plain alphanumeric.
                           return info.param == Backend::sqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
