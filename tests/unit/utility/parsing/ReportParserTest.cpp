#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#include "platform/Paths.h"
#include "support/IdFrameBuilder.h"
#include "support/TempFolder.h"
#include "utility/log/RunLog.h"
#include "utility/parsing/ReportParser.h"

using namespace tavok;

namespace fs = std::filesystem;

namespace {

// The peer becomes the second half of info, after a dash, in the forms with "|" and in identity
// frames.
const std::string kPeer = "10.0.0.5:5000";

// Messages are parsed from a buffer holding the bytes and a NUL, as the
// receive path hands them over.
MsgRecord parseWith(const ReportParser& parser, const std::string& message, bool isWeb,
                    const UserLookupFn& lookup) {
  std::string buffer = message;
  MsgRecord r(parser, buffer.c_str(), message.size(), kPeer, lookup, isWeb);
  EXPECT_EQ(buffer, message) << "the caller's bytes must stay as received";
  return r;
}

std::string report(std::vector<std::string> fields) {
  std::string text;
  // The bar goes before every field but the first, so two fields give one bar. {"ABC;DEF", ""}
  // becomes "ABC;DEF|", and that single bar is what sets it apart from the short form.
  for (std::size_t i = 0; i < fields.size(); ++i) text += (i ? "|" : "") + fields[i];
  return text;
}

class ReportParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cwd_ = fs::current_path().string();
    fs::create_directories(fs::path(root_.path()) / "data" / "xml");
    ASSERT_TRUE(platform::setCurrentFolder(root_.file("data")));
    use({0, 0, 1});
    openLogFile(root_.file("log.txt"));
  }
  void TearDown() override {
    closeLogFile();
    platform::setCurrentFolder(cwd_);
  }
  std::string log() const { return TempFolder::read(root_.file("log.txt")); }
  int count(const std::string& needle) const {
    std::string text = log();
    int n = 0;
    for (std::size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1))
      ++n;
    return n;
  }
  // A parser with the record settings given, no bad-frame dumps and no
  // photo decoder.
  void use(const RecordSettings& record) {
    ParseSettings settings;
    settings.record = record;
    settings.idCard = {1, 0, 0};
    settings.photo.parseImage = 2;
    parser_ = std::make_unique<ReportParser>(settings);
  }
  MsgRecord parse(const std::string& message, bool isWeb = false,
                  const UserLookupFn& lookup = {}) const {
    return parseWith(*parser_, message, isWeb, lookup);
  }
  TempFolder root_;
  std::string cwd_;
  std::unique_ptr<ReportParser> parser_;
};

TEST_F(ReportParserTest, ReportTextForms) {
  // Counting from 0, field 2 is the device id, field 4 the log time and field 15 the record flag.
  // Field 0, the card text, is empty: that makes the record invalid, yet the other fields are
  // still read.
  std::string twenty = report({"",
                               "f1",
                               "dev",
                               "0",
                               "2026-01-01 08:00:00",
                               "2",
                               "3",
                               "1",
                               "",
                               "2",
                               "0",
                               "00000000000000FF",
                               "f12",
                               "",
                               "",
                               "4294967296",
                               "",
                               "",
                               "",
                               ""});
  // Without a bar, the first ten bytes are the card number and the rest is info; a shorter text is
  // all card number. With a bar, field 0 is the card text and info is built from a name and the
  // peer. The name is field 8 if it is filled, else field 2.
  struct Row {
    std::string message;
    bool isWeb;
    bool valid;
    // These stay empty unless the card text splits into blocks. For
    // "255-张三-123456199001011234-A-B", 255 becomes hex 000000ff, digits 7 to 14 give 1990-01-01,
    // and the 17th digit, 3, is odd and so means 男; a 2 there gives 女. With the last block absent
    // the remark is "A-". A short number such as 1101, or an empty block, leaves the text whole as
    // the card number.
    std::string cardNo, info, name = {}, gender = {}, birthday = {}, remark = {}, hexCard = {};
  } rows[] = {
      {"0012345678东门", false, true, "0012345678", "东门"},
      {"0012345", false, true, "0012345", ""},
      {twenty, false, false, "", "dev-" + kPeer},
      {report({"255-张三-123456199001011234-A-B", "", "dev"}), false, true, "123456199001011234",
       "dev-" + kPeer, "张三", "男", "1990-01-01", "A-B", "000000ff"},
      {report({"255-张三-123456199001011224-A", "", "dev", "", "", "", "", "", "名字"}), false,
       true, "123456199001011224", "名字-" + kPeer, "张三", "女", "1990-01-01", "A-", "000000ff"},
      {report({"255-张三-1101-A-B", "", "dev"}), false, true, "255-张三-1101-A-B", "dev-" + kPeer},
      {report({"255-张三-123456199001011234--B", ""}), false, true,
       "255-张三-123456199001011234--B", "-" + kPeer},
      {report({"ABC;DEF", ""}), false, true, "ABC;DEF", "-" + kPeer},
      {report({std::string(20, 'x'), ""}), false, true, std::string(20, 'x'), "-" + kPeer},
      {report({std::string(250, 'x'), ""}), false, false, std::string(250, 'x'), "-" + kPeer},
      {report({"-5", "x"}), false, true, "-5", "-" + kPeer},
      {report({"0", "x"}), false, true, "0", "-" + kPeer},
      {std::string(1293, 'A'), false, true, "AAAAAAAAAA", std::string(1283, 'A')},
      {std::string(3000, 'B'), true, true, "BBBBBBBBBB", std::string(2990, 'B')},
  };
  // The long rows mark the limits. A card text of 250 characters is kept but makes the record
  // invalid. 1293 bytes without a bar still count as short text, one byte less than the smallest
  // identity frame used below. 3000 bytes pass when isWeb is set.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message.substr(0, 60));
    MsgRecord r = parse(row.message, row.isWeb);
    EXPECT_EQ(r.valid, row.valid);
    EXPECT_EQ(r.cardNo, row.cardNo);
    EXPECT_EQ(r.info, row.info);
    EXPECT_EQ(r.name, row.name);
    EXPECT_EQ(r.gender, row.gender);
    EXPECT_EQ(r.birthday, row.birthday);
    EXPECT_EQ(r.remark, row.remark);
    EXPECT_EQ(r.ctrl.hexCard, row.hexCard);
  }

  MsgRecord r = parse(twenty);
  ControllerFields expected;
  expected.field1 = "f1";
  expected.deviceId = "dev";
  expected.resultCode = "0";
  expected.logTime = "2026-01-01 08:00:00";
  expected.reader = "2";
  expected.door = "3";
  expected.direction = "1";
  // Field 8 is empty in this message, so the device name falls back to the device id.
  expected.deviceName = "dev";
  expected.msgType = "2";
  expected.msgSubtype = "0";
  expected.field12 = "f12";  // field 11 is not read in the text form
  EXPECT_EQ(r.ctrl, expected);
  EXPECT_EQ(r.doorAction, "0");
  // 4294967296 is one more than 32 bits can hold; the flag stops at the largest value instead of
  // wrapping to 0.
  EXPECT_EQ(r.recordFlag, 4294967295u);
  // Sixteen fields are enough for the flag, which is then the last one.
  EXPECT_EQ(
      parse(report({"1", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "77"})).recordFlag,
      77u);
}

TEST_F(ReportParserTest, MultiBlockFormCanBeOff) {
  use({0, 0, 0});
  MsgRecord r = parse(report({"255-张三-123456199001011234-A-B", "", "dev"}));
  EXPECT_EQ(r.cardNo, "255-张三-123456199001011234-A-B");
  EXPECT_EQ(r.ctrl.hexCard, "");
}

TEST_F(ReportParserTest, UserTableLookup) {
  std::map<std::pair<std::string, int>, std::string> table = {
      {{"0012345678", 0}, "李四"},
      {{"0012345678", 2}, "女"},
      {{"255-张三-123456199001011234-A-B", 0}, "表中"},
      {{"255-张三-123456199001011234-A-B", 6}, "1900"}};
  UserLookupFn lookup = [&](const std::string& key, int field) {
    auto it = table.find({key, field});
    return it == table.end() ? std::string() : it->second;
  };
  // The lookup key is the ten-byte card number, not the whole message.
  MsgRecord one = parse("0012345678东门", false, lookup);
  EXPECT_EQ(one.name, "李四");
  EXPECT_EQ(one.gender, "女");
  // The multi-block form looks up the whole card text, then overrides.
  MsgRecord multi = parse(report({"255-张三-123456199001011234-A-B", "", "dev"}), false, lookup);
  EXPECT_EQ(multi.name, "张三");
  EXPECT_EQ(multi.birthday, "1990-01-01");
}

TEST_F(ReportParserTest, SummaryAndErrorLines) {
  // The codes are logged as words with the raw value in brackets: result 4 is 无权限(4) and direction
  // 2 is 出(2). The subtype is padded with spaces, hence the 12 after 调试.
  parse(report({"12345", "f1", "门禁1", "4", "t", "2", "3", "2", "", "2", "6"}));
  EXPECT_EQ(count("消息解析结果："), 1);
  EXPECT_NE(log().find("消息解析结果：时间="), std::string::npos);
  EXPECT_NE(
      log().find(",信息=门禁1-10.0.0.5:5000,姓名=,卡号=12345,设备名=门禁1(门禁1),门=3,读头=2,"
                 "方向=出(2),日志时间=t,控制器结果=无权限(4),消息类型=刷卡记录,消息子类型=调试" +
                 std::string(12, ' ') + ",size="),
      std::string::npos)
      << log();

  // Empty codes get words too: an empty result reads as success and an empty subtype as a normal
  // record.
  parse(report({"12345", "", "d"}));
  EXPECT_NE(log().find("控制器结果=成功(),消息类型=没有数据,消息子类型=正常记录"),
            std::string::npos);
  EXPECT_EQ(count("消息解析结果："), 2);

  parse(report({std::string(250, 'x'), ""}));
  EXPECT_EQ(count("ERROR=>上报数据内容长度大于配置值，配置=200，实际=250\n"), 1);
  // Neither of these adds an error line: 20 characters are below the limit of 200, and the second
  // has no bar, so its card number is cut to ten.
  parse(report({std::string(20, 'x'), ""}));
  parse(std::string(250, 'y'));  // the short form keeps only 10 characters
  EXPECT_EQ(count("ERROR=>"), 1);

  // The limit itself is already too much: 2000 bytes are refused at a setting of 2000.
  MsgRecord big = parse(std::string(2000, 'C'));
  EXPECT_FALSE(big.valid);
  EXPECT_EQ(count("非法数据被忽略：配置限制=2000，长度=2000，数据="), 1);
  // All six messages so far wrote a summary, the two invalid ones included.
  EXPECT_EQ(count("消息解析结果："), 6);
}

TEST_F(ReportParserTest, SpecialIdTexts) {
  use({0, 1, 1});
  std::string message = "东门-x-c-20260101";
  MsgRecord a = parse(message);
  MsgRecord b = parse(message);
  EXPECT_TRUE(a.valid);
  EXPECT_EQ(a.info, "东门-x");
  EXPECT_EQ(a.cardNo, "c");
  EXPECT_EQ(a.validFrom, "20260101");
  a.time = b.time;
  a.timeText = b.timeText;
  a.timeStamp = b.timeStamp;
  EXPECT_EQ(a, b);
  EXPECT_FALSE(parse("abc-123").valid);
  EXPECT_EQ(count("消息解析结果："), 0);
}

// idFrame ends its bytes with a NUL, which is dropped here because parse() supplies one of its
// own. The frame must not be empty.
std::string frameText(const std::vector<uint8_t>& frame) {
  return std::string(frame.begin(), frame.end() - 1);  // without the NUL
}

TEST_F(ReportParserTest, IdentityFrames) {
  std::vector<uint8_t> block = idTextBlock(residentFields());
  std::string withFields =
      frameText(idFrame(block, report({"x", "f1", "dev", "0", "t", "1", "2", "1", "读头A", "3", "",
                                       "0000000000000000", "", "", "", "99"})));
  MsgRecord r = parse(withFields);
  EXPECT_TRUE(r.valid);
  // The number comes from the identity block and not from field 0 of the text, which is "x" here.
  EXPECT_EQ(r.cardNo, "11010519900101123X");
  EXPECT_EQ(r.name, "张三");
  EXPECT_EQ(r.gender, "男");
  EXPECT_EQ(r.nation, "汉");
  EXPECT_EQ(r.birthday, "1990-01-01");
  EXPECT_EQ(r.validFrom, "20200101");
  EXPECT_EQ(r.idExtra, "身份证$");
  EXPECT_EQ(r.info, "读头A-" + kPeer);
  EXPECT_EQ(r.ctrl.deviceId, "dev");
  // Unlike the plain text form, a frame does use field 11. Sixteen zeros leave hexCard empty,
  // while 00000000000000AB below is kept with its leading zeros and logged in brackets after the
  // card number.
  EXPECT_EQ(r.ctrl.hexCard, "");
  EXPECT_EQ(r.doorAction, "0");
  EXPECT_EQ(r.recordFlag, 99u);
  EXPECT_NE(log().find("卡号=11010519900101123X,设备名="), std::string::npos);

  MsgRecord hex = parse(frameText(
      idFrame(block, report({"", "", "d", "", "", "", "", "", "", "", "", "00000000000000AB"}))));
  EXPECT_EQ(hex.ctrl.hexCard, "00000000000000AB");
  EXPECT_NE(log().find("卡号=11010519900101123X(00000000000000AB),"), std::string::npos);

  MsgRecord bare = parse(frameText(idFrame(block, "")));
  EXPECT_TRUE(bare.valid);
  EXPECT_EQ(bare.info, "-" + kPeer);
  // A text without a bar is not split into fields; all of it becomes the name in info.
  EXPECT_EQ(parse(frameText(idFrame(block, "just-one"))).info, "just-one-" + kPeer);

  std::vector<IdField> fields = residentFields();
  // Emptying this one field is enough to make the record invalid, and the card number is then left
  // empty as well.
  fields[0] = {0, u""};
  MsgRecord bad = parse(frameText(idFrame(idTextBlock(fields), "x|y")));
  EXPECT_FALSE(bad.valid);
  EXPECT_EQ(bad.cardNo, "");
  EXPECT_EQ(bad.ctrl.deviceId, "");
}

// The frame's text and photo go by the parser's settings: here the debug
// text and the raw photo kept (neither is written by default).
TEST_F(ReportParserTest, IdentityFramesFollowTheParsersSettings) {
  ParseSettings settings;
  settings.idCard = {1, 0, 1};
  settings.photo.parseImage = 0;
  const ReportParser parser(settings);
  const std::string frame = frameText(idFrame(idTextBlock(residentFields()), ""));
  EXPECT_TRUE(parseWith(parser, frame, false, {}).valid);
  EXPECT_TRUE(fs::exists(root_.file("data/id.txt")));
  EXPECT_TRUE(fs::exists(root_.file("data/img/11010519900101123X.wlt")));
}

TEST_F(ReportParserTest, MinimalFrameReadsNothingPastItsEnd) {
  // 1,294 bytes in a heap buffer with only its NUL after it.
  std::vector<uint8_t> frame = idFrame(idTextBlock(residentFields()), "");
  std::unique_ptr<char[]> buffer(new char[1295]);
  std::copy(frame.begin(), frame.begin() + 1294, buffer.get());
  buffer[1294] = 0;
  MsgRecord r(*parser_, buffer.get(), 1294, kPeer, {}, false);
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.info, "-" + kPeer);
}

}  // namespace
