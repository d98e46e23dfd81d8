// The photo query end to end: SQLite through unixODBC in a module folder of
// the test's own, photo files written under its tmp folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/DbSite.h"
#include "support/LoopbackFixtures.h"
#include "utility/db/DbStream.h"
#include "utility/db/db.h"
#include "utility/parsing/MsgRecord.h"

using namespace tavok;

namespace {

// Twenty text columns and then the photo, read by position, so the order must match both the table
// and the reader. The window is open at :from and closed at :to and compares times as text, which
// works because they are written year first.
const char kLoadStr[] =
    "select t, name, gender, nation, birthday, address, card, authority, valid_from, valid_until, "
    "info, result, door_action, result_code, direction, reader, door, remark, f15, f9, photo "
    "from uploads where t > :from<char[20]> and t <= :to<char[20]> and :c<char[8]> = '' "
    "and :d<char[8]> = '' order by t";

class PhotoQueryTest : public ::testing::Test {
 protected:
  PhotoQueryTest() : site_(config("")) {
    std::filesystem::create_directory(site_.file("tmp"));
    exec(
        "create table uploads(t, name, gender, nation, birthday, address, card, authority, "
        "valid_from, valid_until, info, result, door_action, result_code, direction, reader, "
        "door, remark, f15, f9, photo)");
  }
  ~PhotoQueryTest() override { dbClosePool(-1); }

  // Static, so that it can be called while site_ is still being initialised. The data text lands
  // under the [data] header and must consist of whole key lines.
  static std::string config(const std::string& data) {
    return "[db]\npool-size=1\ndbstr=Driver=SQLite3;Database=records.db\n[data]\n" + data;
  }

  void exec(const std::string& sql) { execOnPool(sql); }

  // One upload row: column k of the twenty texts is "c<k>", photo bound.
  void addRow(const std::string& time, const std::string& card, const std::string& photo) {
    DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
    // A failed ASSERT leaves addRow only; the calling test would run on with a row missing.
    ASSERT_NE(connection, nullptr);
    DbStream stream;
    std::string markers = ":t<char[20]>";
    // Together with :t this makes 21 markers. The last takes the photo through writeBytes, and its
    // declared 64 does not limit the bytes: one test sends 120000 through it and expects them back
    // whole.
    for (int i = 2; i <= 21; ++i) markers += ", :v" + std::to_string(i) + "<char[64]>";
    bool ok = stream.open(*connection, "insert into uploads values(" + markers + ")") &&
              stream.writeText(time);
    // Column 7 is the card, which later names the photo file. The others hold their own number, so
    // two swapped columns show up in a comparison.
    for (int column = 2; column <= 20; ++column)
      ok = ok && stream.writeText(column == 7 ? card : "c" + std::to_string(column));
    ok = ok && stream.writeBytes(photo) && stream.close();
    EXPECT_TRUE(ok) << TAVOK_DB_ERROR_TEXT(stream.error());
    dbReleaseConnection(connection, ok, 0);
  }

  // The photo settings as a caller reads them: from the site's config.ini.
  std::vector<MsgRecord> query(const std::string& sql = kLoadStr) {
    std::vector<MsgRecord> records;
    dbQueryRecordsWithPhotos("2024-01-01 00:00:00", "2024-12-31 00:00:00", "", "", records, sql,
                             readPhotoFileSettings());
    return records;
  }

  DbSite site_;
};

// The pattern shifts by one every 251 bytes, so a lost or moved block is noticed: index 251 gives
// 7781 + 1 = 7782, whose low byte is 102. Index 0 gives a zero byte, which would cut short a photo
// handled as a C string.
std::string photoBytes(std::size_t size) {
  std::string photo(size, '\0');
  for (std::size_t i = 0; i < size; ++i) photo[i] = static_cast<char>((i * 31 + i / 251) & 0xff);
  return photo;
}

TEST_F(PhotoQueryTest, ReadsTheTwentyTextsInOrderAndThePhotoWhole) {
  const std::string photo = photoBytes(120000);
  addRow("2024-03-01 10:00:00", "110101199001011234", photo);
  addRow("2023-03-01 10:00:00", "OUTSIDE", "");  // before the window: p1 bound first
  std::vector<MsgRecord> records = query();
  ASSERT_EQ(records.size(), 1u);
  const MsgRecord& r = records[0];
  // Listed in select order, with the ctrl fields in between, so that position k lines up with
  // "c<k>" in expected.
  const std::vector<std::string> read = {
      r.timeText,    r.name,      r.gender,     r.nation,           r.birthday,
      r.address,     r.cardNo,    r.authority,  r.validFrom,        r.validUntil,
      r.info,        r.result,    r.doorAction, r.ctrl.resultCode,  r.ctrl.direction,
      r.ctrl.reader, r.ctrl.door, r.remark,     r.ctrl.userField15, r.ctrl.userField9};
  std::vector<std::string> expected = {"2024-03-01 10:00:00"};
  for (int column = 2; column <= 20; ++column)
    expected.push_back(column == 7 ? "110101199001011234" : "c" + std::to_string(column));
  EXPECT_EQ(read, expected);
  EXPECT_TRUE(TempFolder::read(site_.file("tmp/110101199001011234.jpg")) == photo);
}

TEST_F(PhotoQueryTest, TheExtensionFollowsTheImageSettings) {
  struct ExtensionCase {
    std::string data;
    std::string extension;
  };
  const ExtensionCase cases[] = {
      {"", "jpg"},
      {"parse-image=0\nconvert-image=1\n", "wlt"},
      {"parse-image=1\nconvert-image=0\n", "bmp"},
      {"parse-image=0\nconvert-image=0\n", "wlt"},
  };
  addRow("2024-03-01 10:00:00", "C1", "photo");
  for (const ExtensionCase& c : cases) {
    SCOPED_TRACE(c.data);
    site_.writeConfig(config(c.data));
    ASSERT_EQ(query().size(), 1u);
    EXPECT_EQ(TempFolder::read(site_.file("tmp/C1." + c.extension)), "photo");
    std::filesystem::remove(site_.file("tmp/C1." + c.extension));
  }
}

// The query names its files by the settings it is given and reads no file
// of its own: a config.ini changed since the caller read it does not count.
TEST_F(PhotoQueryTest, TheExtensionComesFromTheSettingsHandedIn) {
  addRow("2024-03-01 10:00:00", "C1", "photo");
  const PhotoFileSettings bitmap{1, 0};
  site_.writeConfig(config("parse-image=0\n"));
  std::vector<MsgRecord> records;
  dbQueryRecordsWithPhotos("2024-01-01 00:00:00", "2024-12-31 00:00:00", "", "", records, kLoadStr,
                           bitmap);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(TempFolder::read(site_.file("tmp/C1.bmp")), "photo");
  EXPECT_FALSE(std::filesystem::exists(site_.file("tmp/C1.wlt")));
}

TEST_F(PhotoQueryTest, ACardThatCannotNameAFileKeepsItsRowAndWritesNothing) {
  // Joined to the tmp folder this card would give tmp/../x.jpg, a file beside config.ini.
  addRow("2024-03-01 10:00:00", "../x", "escape");
  addRow("2024-03-02 10:00:00", "BLOCKED", "blocked");
  addRow("2024-03-03 10:00:00", "EMPTY", "");
  std::filesystem::create_directory(site_.file("tmp/BLOCKED.jpg"));  // cannot be opened as a file
  std::vector<MsgRecord> records = query();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].cardNo, "../x");
  EXPECT_EQ(records[1].cardNo, "BLOCKED");
  EXPECT_FALSE(std::filesystem::exists(site_.file("x.jpg")));
  EXPECT_FALSE(std::filesystem::exists(site_.file("tmp/../x.jpg")));
  EXPECT_TRUE(std::filesystem::is_directory(site_.file("tmp/BLOCKED.jpg")));
  EXPECT_TRUE(
      std::filesystem::exists(site_.file("tmp/EMPTY.jpg")));  // an empty photo still makes a file
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(site_.path()))
    names.push_back(entry.path().filename().string());
  // A directory iterator promises no order, so the names are sorted first. The exact list also
  // catches a stray file under a name not thought of above.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"config.ini", "records.db", "tmp"}));
}

TEST_F(PhotoQueryTest, AFailingQueryKeepsTheListAndReportsOnStandardOutputOnly) {
  addRow("2024-03-01 10:00:00", "A1", "a");
  // The SQLite driver reads a result whole when it runs (auto-commit off),
  // so its errors come before the first row; rows read before a failure
  // mid-way are shown against PostgreSQL. Here: what was in the list stays.
  std::vector<MsgRecord> records(1);
  records[0].cardNo = "EARLIER";
  const std::string failing =
      "select abs(length(card) - 9223372036854775807 - 3) from uploads where :a<char[20]> <> "
      ":b<char[20]> and :c<char[8]> = :d<char[8]>";
  loopback::CapturedLog log;
  testing::internal::CaptureStdout();
  dbQueryRecordsWithPhotos("2024-01-01 00:00:00", "2024-12-31 00:00:00", "", "", records, failing,
                           PhotoFileSettings{});
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(records.size(), 1u) << out;
  EXPECT_EQ(records[0].cardNo, "EARLIER");
  EXPECT_NE(out.find("ERROR:Exception Handled at utility/db/db.cpp:"), std::string::npos) << out;
  EXPECT_NE(out.find("\nMESSAGE: [SQLite]integer overflow"), std::string::npos) << out;
  EXPECT_NE(out.find("\nSQLTEXT: " + failing + "\nVARINFO: \n"), std::string::npos) << out;
  EXPECT_EQ(log.count("ERROR"), 0) << log.text();
  EXPECT_EQ(log.count("错误"), 0) << log.text();
}

TEST_F(PhotoQueryTest, NoConnectionIsReportedOnStandardOutput) {
  // The constructor has already used a connection with the working driver. Without closing it
  // first, the query could be served from the pool and never try the new text.
  dbClosePool(-1);
  site_.writeConfig("[db]\npool-size=1\ndbstr=Driver=NoSuchDriver\n");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(query().empty());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR: failed to get connection\n"), std::string::npos) << out;
}

}  // namespace
