#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/Paths.h"
#include "support/TempFolder.h"
#include "utility/log/RunLog.h"
#include "utility/parsing/MsgRecord.h"

using namespace tavok;

namespace fs = std::filesystem;

namespace {

using Table = std::map<std::pair<std::string, int>, std::string>;
// The returned function holds the table by reference, so the table must outlive it. A missing pair
// of key and field gives an empty string, which a caller cannot tell from an empty entry.
UserLookupFn lookupIn(const Table& table) {
  return [&table](const std::string& key, int field) {
    auto it = table.find({key, field});
    return it == table.end() ? std::string() : it->second;
  };
}

TEST(MsgRecord, ClearedRecordHasTheTimeNow) {
  MsgRecord r;
  EXPECT_TRUE(r.valid);
  EXPECT_GE(r.time.year, 2024);
  EXPECT_EQ(r.time.fraction, 0);
  EXPECT_EQ(r.time.precision, 0);
  char expected[32];
  // Both texts are compared with the record's own time fields, not with a second clock reading, so
  // the test cannot fail when the second changes in between.
  std::snprintf(expected, sizeof expected, "%04d%02d%02d%02d%02d%02d", r.time.year, r.time.month,
                r.time.day, r.time.hour, r.time.minute, r.time.second);
  EXPECT_EQ(r.timeStamp, expected);
  std::snprintf(expected, sizeof expected, "%04d-%02d-%02d %02d:%02d:%02d", r.time.year,
                r.time.month, r.time.day, r.time.hour, r.time.minute, r.time.second);
  EXPECT_EQ(r.timeText, expected);
  EXPECT_EQ(r.cardNo, "");
  EXPECT_EQ(r.recordFlag, 0u);
}

TEST(MsgRecord, ParseSpecialId) {
  MsgRecord r;
  // The text is split from the right: the last part is the date, the one before it the card
  // number, and all that is left, dashes included, becomes the info.
  ASSERT_EQ(r.parseSpecialId("a-b-c-20260101"), 0);
  EXPECT_EQ(r.info, "a-b");
  EXPECT_EQ(r.cardNo, "c");
  EXPECT_EQ(r.validFrom, "20260101");
  // Just the first eight characters of the date part are kept, so the time 1230 is dropped.
  ASSERT_EQ(r.parseSpecialId("x-y-202601011230"), 0);
  EXPECT_EQ(r.validFrom, "20260101");

  // A refused text must leave the record as it was. The record still holds the values of the last
  // good parse, so even a partial write would show in the comparison.
  MsgRecord before = r;
  EXPECT_EQ(r.parseSpecialId("abc-123"), -1);
  EXPECT_EQ(r.parseSpecialId(""), -1);
  EXPECT_EQ(r.parseSpecialId("-x"), -1);
  EXPECT_EQ(r, before);
  // Two dashes are enough, even with nothing around them: the call succeeds and overwrites the
  // earlier values with empty ones.
  ASSERT_EQ(r.parseSpecialId("--"), 0);
  EXPECT_EQ(r.info + "|" + r.cardNo + "|" + r.validFrom, "||");
}

TEST(MsgRecord, DirectionAndOpenDoorTexts) {
  // A direction from the controller wins over the name patterns: "3" stays 3 although both
  // patterns match. Without one, in and out are looked for in info; when both are found, out wins
  // and gives 2. An empty pattern matches nothing, so the third row ends at 0.
  struct Row {
    std::string info, direction, in, out;
    int expected;
    std::string text;
  } rows[] = {
      {"东门-10.0.0.5:5000", "", "东", "门", 2, "出"},
      {"东门-10.0.0.5:5000", "", "东", "", 1, "进"},
      {"东门-10.0.0.5:5000", "", "", "", 0, "未知"},
      {"x", "3", "x", "x", 3, "未知"},
      {"x", "1", "", "x", 1, "进"},
  };
  for (const Row& row : rows) {
    MsgRecord r;
    r.info = row.info;
    r.ctrl.direction = row.direction;
    EXPECT_EQ(r.direction(row.in, row.out), row.expected) << row.info << row.direction;
    EXPECT_EQ(r.directionText(row.in, row.out), row.text);
  }
  EXPECT_EQ(openDoorResultText("0"), "设备自动开门");
  EXPECT_EQ(openDoorResultText("1"), "服务自动开门");
  EXPECT_EQ(openDoorResultText("2"), "手动开门");
  EXPECT_EQ(openDoorResultText("9"), "未开门");
  // Codes are compared as text, not as numbers: "00" is not taken for "0" but gets the same answer
  // as an empty code, which differs from that for "9".
  EXPECT_EQ(openDoorResultText(""), "服务未开门");
  EXPECT_EQ(openDoorResultText("00"), "服务未开门");
}

TEST(MsgRecord, TabLine) {
  MsgRecord empty;
  empty.timeText = "T";
  // Each of the 20 columns is followed by a tab even when it is empty, the last one too, so a
  // column keeps its position whatever is filled in.
  EXPECT_EQ(empty.toTabLine(), "T" + std::string(20, '\t') + "\n");

  MsgRecord r;
  // The order here is the column order. Each field gets its own value, f0 to f19, so two swapped
  // columns would show.
  std::string* fields[] = {
      &r.timeText,    &r.name,      &r.gender,           &r.nation,          &r.birthday,
      &r.address,     &r.cardNo,    &r.authority,        &r.validFrom,       &r.validUntil,
      &r.info,        &r.result,    &r.doorAction,       &r.ctrl.resultCode, &r.ctrl.direction,
      &r.ctrl.reader, &r.ctrl.door, &r.ctrl.userField15, &r.ctrl.userField9, &r.ctrl.hexCard};
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    *fields[i] = "f" + std::to_string(i);
    expected += "f" + std::to_string(i) + "\t";
  }
  r.remark = r.idExtra = r.ctrl.deviceName = "not in the line";
  EXPECT_EQ(r.toTabLine(), expected + "\n");
}

TEST(MsgRecord, FillFromUserTable) {
  Table table = {{{"K", 0}, "张三"}, {{"K", 2}, "男"},   {{"K", 3}, "汉"},
                 {{"K", 4}, "C4"},   {{"K", 5}, "地址"}, {{"K", 6}, "1990"},
                 {{"K", 16}, "a"},   {{"K", 18}, "b"},   {{"", 4}, "EMPTYKEY"}};
  UserLookupFn lookup = lookupIn(table);

  MsgRecord r;
  r.cardNo = "K";
  r.fillFromUserTable({0, 0, 1}, "K", lookup);
  EXPECT_EQ(r.name, "张三");
  EXPECT_EQ(r.gender, "男");
  EXPECT_EQ(r.nation, "汉");
  EXPECT_EQ(r.cardNo, "K");
  EXPECT_EQ(r.address, "地址");
  EXPECT_EQ(r.birthday, "1990");

  r.fillFromUserTable({1, 0, 1}, "K", lookup);
  EXPECT_EQ(r.birthday, "a/b");

  MsgRecord e;
  e.fillFromUserTable({}, "", lookup);
  EXPECT_EQ(e.cardNo, "EMPTYKEY");
}

TEST(MsgRecord, FromLocalIdCard) {
  IdCardInfo card{"张三",   "男",       "汉",       "19900101", "地址", "11010519900101123X",
                  "公安局", "20200101", "20300101", "身份证$"};
  MsgRecord r = MsgRecord::fromLocalIdCard(card, "本地");
  EXPECT_TRUE(r.valid);
  // The label fills both sides of the dash, as a local card has no peer address to put there.
  EXPECT_EQ(r.info, "本地-本地");
  EXPECT_EQ(r.cardNo, "11010519900101123X");
  EXPECT_EQ(r.idExtra, "身份证$");
  EXPECT_EQ(r.birthday, "19900101");
  EXPECT_EQ(r.authority, "公安局");
}

// Makes data/xml in a temporary folder and moves the process into data, so relative paths end up
// there. The old folder is remembered before the move and restored in TearDown, before root_ is
// destroyed, since some platforms refuse to delete a current folder.
class SaveIdTxtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cwd_ = fs::current_path().string();
    fs::create_directories(fs::path(root_.path()) / "data" / "xml");
    ASSERT_TRUE(platform::setCurrentFolder(root_.file("data")));
  }
  void TearDown() override { platform::setCurrentFolder(cwd_); }
  std::string xml(const std::string& name) { return root_.file("data/xml/" + name); }
  TempFolder root_;
  std::string cwd_;
};

TEST_F(SaveIdTxtTest, WritesOncePerNumber) {
  MsgRecord r;
  r.cardNo = "";
  EXPECT_EQ(r.saveIdTxt(), -1);
  // A result of 0 does not mean that a file was written: 17 characters are too few for a number,
  // and the folder stays empty.
  r.cardNo = "11010519900101123";  // 17 characters
  EXPECT_EQ(r.saveIdTxt(), 0);
  EXPECT_TRUE(fs::is_empty(root_.file("data/xml")));

  r.cardNo = "11010519900101123X";
  TempFolder::write(xml("11010519900101123X.txt"), "old");
  EXPECT_EQ(r.saveIdTxt(), 0);
  EXPECT_EQ(TempFolder::read(xml("11010519900101123X.txt")), "old");
  // A file counts as saved when it has content. "old" was left alone above, but an empty file is
  // filled.
  TempFolder::write(xml("11010519900101123X.txt"), "");
  EXPECT_EQ(r.saveIdTxt(), 0);
  EXPECT_EQ(TempFolder::read(xml("11010519900101123X.txt")), r.toTabLine());
  r.cardNo = "110105199001011230";
  EXPECT_EQ(r.saveIdTxt(), 0);
  EXPECT_EQ(TempFolder::read(xml("110105199001011230.txt")), r.toTabLine());
}

TEST_F(SaveIdTxtTest, UnsafeNumbersNeverLeaveTheFolder) {
  MsgRecord r;
  // Three of these are exactly 18 characters long, like the numbers that get a file above, so
  // length alone cannot rule them out. The first has 19 and the last 17.
  for (const char* number : {"../../x/abcdefghijk", "../../x/abcdefghij", "../../../../x/abcd",
                             "abc/../../x1234567", "..\\..\\x\\abcdefghi"}) {
    r.cardNo = number;
    EXPECT_EQ(r.saveIdTxt(), 0) << number;
  }
  // The whole temporary tree is walked, as these paths climb above data/xml. Folders are not
  // regular files and add 0.
  std::size_t files = 0;
  for (auto& entry : fs::recursive_directory_iterator(root_.path()))
    files += entry.is_regular_file();
  EXPECT_EQ(files, 0u);
}

}  // namespace
