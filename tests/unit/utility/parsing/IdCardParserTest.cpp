#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/Paths.h"
#include "platform/TextCodec.h"
#include "support/IdFrameBuilder.h"
#include "support/TempFolder.h"
#include "utility/parsing/IdCardParser.h"
#include "utility/parsing/IdPhotoDecoder.h"

using namespace tavok;

namespace {

// The parser gets this value through the reader function installed in SetUp. It becomes part of
// the dump file names: 5 gives msg-00000005. With 0 no dump is written.
uint32_t gPacketNumber = 0;
uint32_t readPacketNumber() { return gPacketNumber; }

std::string processCwd() { return std::filesystem::current_path().string(); }

// Each test runs in its own data folder; photos are kept raw (parse-image 0)
// so a successful parse leaves img/<number>.wlt and needs no decoder.
class IdCardParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::setCurrentFolder(root_.path()));
    std::filesystem::create_directory(root_.file("xml"));
    gPacketNumber = 5;
    setPacketNumberReader(readPacketNumber);
  }
  void TearDown() override {
    setPacketNumberReader(nullptr);
    platform::setCurrentFolder(processCwd());
  }
  int dumpCount() const {
    int n = 0;
    for (auto& entry : std::filesystem::directory_iterator(root_.file("xml"))) {
      (void)entry;
      ++n;
    }
    return n;
  }
  static PhotoDecoderSettings rawPhotos() {
    PhotoDecoderSettings photo;
    photo.parseImage = 0;
    return photo;
  }
  TempFolder root_;
  IdParserSettings settings_{1, 1, 0};
  IdPhotoDecoder photos_{rawPhotos()};
};

TEST_F(IdCardParserTest, ThreeDocumentKinds) {
  std::vector<IdField> permit = residentFields(u"99");
  permit.back() = {220, u"H12345678"};
  struct Row {
    const char* what;
    std::vector<uint8_t> block;
    IdCardInfo expected;
  } rows[] = {
      {"resident, nation 01",
       idTextBlock(residentFields(u"01")),
       {"张三", "男", "汉", "19900101", "北京市东城区1号", "11010519900101123X", "北京市公安局",
        "20200101", "20300101", "身份证$"}},
      {"resident, nation 99",
       idTextBlock(residentFields(u"99")),
       {"张三", "男", "未知", "19900101", "北京市东城区1号", "11010519900101123X", "北京市公安局",
        "20200101", "20300101", "身份证$"}},
      {"permit",
       idTextBlock(permit, u'J'),
       {"张三", "男", "", "19900101", "北京市东城区1号", "11010519900101123X", "北京市公安局",
        "20200101", "20300101", "港澳台居住证$H12345678"}},
      {"foreigner",
       idTextBlock({{0, u"JOHN SMITH"},
                    {120, u"2"},
                    {122, u"CAN110090010108"},
                    {152, u"CAN"},
                    {158, u"约翰"},
                    {188, u"20200101"},
                    {204, u"20300101"},
                    {220, u"19800101"}},
                   u'I'),
       {"约翰", "女", "加拿大", "19800101", "", "CAN110090010108", "", "20200101", "20300101",
        "永居证$JOHN"}},
  };
  for (const Row& row : rows) {
    IdCardInfo info;
    EXPECT_EQ(
        parseIdText(settings_, info, row.block.data(), row.block.size(), nullptr, 0, nullptr, 0, 0),
        0)
        << row.what;
    EXPECT_EQ(info, row.expected) << row.what << ": " << platform::gbkToUtf8(info.name) << "|"
                                  << platform::gbkToUtf8(info.nation) << "|"
                                  << platform::gbkToUtf8(info.extra);
  }
}

TEST_F(IdCardParserTest, CountryCodesAreExact) {
  // Lookups need the exact text: STp and STP differ by case alone, CRI is not shortened to CR, and
  // the nation code 1 is not read as 01.
  EXPECT_EQ(countryName("STp"), "圣多美和普林西比");
  EXPECT_EQ(countryName("STP"), "未知");
  EXPECT_EQ(countryName("CR"), "哥斯达黎加");
  EXPECT_EQ(countryName("CRI"), "未知");
  EXPECT_EQ(countryName("GMB"), "冈比亚Gambia");
  EXPECT_EQ(nationName("98"), "外国血统");
  EXPECT_EQ(nationName("1"), "未知");
}

TEST_F(IdCardParserTest, FullWidthFieldsStayInsideThemselves) {
  // 35 one-byte characters fill the address; the number must not run into it.
  std::vector<IdField> fields = residentFields();
  fields[4] = {52, u"ROAD12345678901234567890123456789AB"};
  std::vector<uint8_t> block = idTextBlock(fields);
  IdCardInfo info;
  ASSERT_EQ(parseIdText(settings_, info, block.data(), block.size(), nullptr, 0, nullptr, 0, 0), 0);
  EXPECT_EQ(info.address, "ROAD12345678901234567890123456789AB");

  // Eight Chinese characters are 16 GBK bytes; the 15-byte limit keeps seven.
  std::vector<uint8_t> foreign = idTextBlock({{0, u"ANNA"},
                                              {120, u"2"},
                                              {122, u"CAN110090010108"},
                                              {152, u"CAN"},
                                              {158, u"安娜玛丽亚卡特琳"}},
                                             u'I');
  ASSERT_EQ(parseIdText(settings_, info, foreign.data(), foreign.size(), nullptr, 0, nullptr, 0, 0),
            0);
  EXPECT_EQ(info.name.size(), 14u);
  EXPECT_EQ(info.name, "安娜玛丽亚卡特");
  EXPECT_EQ(platform::gbkToUtf8(info.name), reinterpret_cast<const char*>(u8"安娜玛丽亚卡特"));
}

TEST_F(IdCardParserTest, BadBlockLeavesFourFrameDumps) {
  std::vector<IdField> fields = residentFields();
  fields[0] = {0, u""};
  std::vector<uint8_t> frame = idFrame(idTextBlock(fields), "x|y");
  IdCardInfo info;
  std::string extension;
  EXPECT_EQ(
      Parse2ndMsg(settings_, photos_, info, frame.data(), frame.size(), "1.2.3.4:5", &extension),
      -1);
  EXPECT_EQ(extension, "");
  EXPECT_EQ(dumpCount(), 4);
  for (int attempt = 1; attempt <= 4; ++attempt) {
    std::string path =
        root_.file("xml/msg-00000005-bad(Parse2ndMsg)-" + std::to_string(attempt) + ".bin");
    std::string bytes = TempFolder::read(path);
    ASSERT_EQ(bytes.size(), 1294u) << path;
    EXPECT_EQ(bytes, std::string(frame.begin(), frame.begin() + 1294));
  }
  EXPECT_FALSE(std::filesystem::exists(root_.file("img")));  // photo left alone

  std::filesystem::remove_all(root_.file("xml"));
  std::filesystem::create_directory(root_.file("xml"));
  gPacketNumber = 0;
  EXPECT_EQ(
      Parse2ndMsg(settings_, photos_, info, frame.data(), frame.size(), "1.2.3.4:5", &extension),
      -1);
  EXPECT_EQ(dumpCount(), 0);
}

TEST_F(IdCardParserTest, BareBlockDumpsOnlyItsOwnBytes) {
  // A bare block in a heap buffer of exactly 256 bytes: nothing may be read
  // before or after it (AddressSanitizer checks).
  std::vector<IdField> fields = residentFields();
  fields[0] = {0, u""};
  std::vector<uint8_t> source = idTextBlock(fields);
  std::unique_ptr<uint8_t[]> block(new uint8_t[256]);
  std::copy(source.begin(), source.end(), block.get());
  IdCardInfo info;
  EXPECT_EQ(parseIdText(settings_, info, block.get(), 256, nullptr, 0, nullptr, 0, 0), -1);
  EXPECT_EQ(dumpCount(), 4);
  EXPECT_EQ(TempFolder::read(root_.file("xml/msg-00000005-bad(Parse2ndMsg)-1.bin")),
            std::string(source.begin(), source.end()));
}

TEST_F(IdCardParserTest, LegacyParser) {
  settings_ = {0, 0, 0};
  std::vector<uint8_t> block = idTextBlock(residentFields());
  IdCardInfo info;
  ASSERT_EQ(parseIdText(settings_, info, block.data(), block.size(), nullptr, 0, nullptr, 0, 0), 0);
  EXPECT_EQ(info, (IdCardInfo{"张三", "男", "汉", "19900101", "北京市东城区1号",
                              "11010519900101123X", "北京市公安局", "20200101", "20300101", ""}));

  std::u16string extra = u"身份证$x";
  std::vector<uint8_t> extraBytes;
  for (char16_t c : extra) {
    extraBytes.push_back(static_cast<uint8_t>(c));
    extraBytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  ASSERT_EQ(parseIdText(settings_, info, block.data(), block.size(), extraBytes.data(),
                        extraBytes.size(), nullptr, 0, 0),
            0);
  EXPECT_EQ(info.extra, "身份证$x");

  // A token that starts with blanks comes out empty.
  std::vector<IdField> fields = residentFields();
  fields[0] = {0, u"  张三"};
  block = idTextBlock(fields);
  EXPECT_EQ(parseIdText(settings_, info, block.data(), block.size(), nullptr, 0, nullptr, 0, 0),
            -1);
  EXPECT_EQ(info.name, "");
}

TEST_F(IdCardParserTest, FrameExtensionAndPhoto) {
  std::vector<uint8_t> frame = idFrame(idTextBlock(residentFields()), "ext|1|2");
  IdCardInfo info;
  std::string extension = "pre:";
  ASSERT_EQ(
      Parse2ndMsg(settings_, photos_, info, frame.data(), frame.size(), "1.2.3.4:5", &extension),
      0);
  EXPECT_EQ(extension, "pre:ext|1|2");
  std::vector<uint8_t> photo = idPhoto();
  EXPECT_EQ(TempFolder::read(root_.file("img/11010519900101123X.wlt")),
            std::string(photo.begin(), photo.end()));

  // The extension is bounded by the length even without its NUL.
  std::vector<uint8_t> open = idFrame(idTextBlock(residentFields()), "abcdefgh");
  extension.clear();
  ASSERT_EQ(Parse2ndMsg(settings_, photos_, info, open.data(), 1295 + 3, "p", &extension), 0);
  EXPECT_EQ(extension, "abc");
  extension.clear();
  ASSERT_EQ(Parse2ndMsg(settings_, photos_, info, open.data(), 1295, "p", &extension), 0);
  EXPECT_EQ(extension, "");
  EXPECT_EQ(Parse2ndMsg(settings_, photos_, info, open.data(), 1293, "p", &extension), -1);
}

TEST_F(IdCardParserTest, DebugTextFile) {
  settings_ = {1, 1, 1};
  std::vector<uint8_t> frame = idFrame(idTextBlock(residentFields()), "");
  IdCardInfo info;
  ASSERT_EQ(Parse2ndMsg(settings_, photos_, info, frame.data(), frame.size(), "p", nullptr), 0);
  EXPECT_EQ(TempFolder::read(root_.file("id.txt")),
            "张三 男 汉 19900101 11010519900101123X 北京市东城区1号 北京市公安局 20200101 20300101 "
            "身份证$\n");
}

TEST(CopyField, LimitsAndGbkCharacters) {
  std::string dest = "keep";
  // A negative limit leaves the target untouched, while a limit of 0 empties it. Otherwise copying
  // ends at the first blank or at the limit, whichever comes first.
  copyField(dest, "abc def", -1);
  EXPECT_EQ(dest, "keep");
  copyField(dest, "abc def", 0);
  EXPECT_EQ(dest, "");
  copyField(dest, "abc def", 10);
  EXPECT_EQ(dest, "abc");
  copyField(dest, "abcdef", 4);
  EXPECT_EQ(dest, "abcd");
  // The limit counts bytes and the text has six. Five would cut the third character in half, so
  // only two whole characters, four bytes, are kept.
  copyField(dest, "张三李", 5);
  EXPECT_EQ(dest, "张三");
  EXPECT_EQ(cutGbkText("a张", 2), "a");
  EXPECT_EQ(cutGbkText("a\xD5", 5), "a");  // a lone lead byte is dropped
}

}  // namespace
