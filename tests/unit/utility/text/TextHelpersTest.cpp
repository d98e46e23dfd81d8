#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <string>
#include <vector>

#include "utility/net/AddressHelpers.h"
#include "utility/text/TextCursor.h"
#include "utility/text/TextHelpers.h"
#include "utility/text/TimeHelpers.h"

using namespace tavok;

namespace {

using Texts = std::vector<std::string>;

struct SplitCase {
  std::string text;
  std::string delims;
  bool keepDelims;
  bool keepEmpty;
  Texts expected;
};

TEST(SplitText, Table) {
  const SplitCase cases[] = {
      {"a|b||c|", "|", false, false, {"a", "b", "c"}},
      {"a|b||c|", "|", false, true, {"a", "b", "", "c", ""}},
      {"a|b||c|", "|", true, true, {"a", "|", "b", "|", "", "|", "c", "|", ""}},
      {"a|b||c|", "|", true, false, {"a", "|", "b", "|", "|", "c", "|"}},
      {"", "|", false, true, {""}},
      {"", "|", false, false, {}},
      {"a,,b", ",", false, false, {"a", "b"}},
      {"a,,b", ",", false, true, {"a", "", "b"}},
      {",a", ",", false, false, {"a"}},
      {",a", ",", false, true, {"", "a"}},
      {"abc", ",", false, false, {"abc"}},
      {"a;b:c", ";:", false, false, {"a", "b", "c"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(splitText(c.text, c.delims, c.keepDelims, c.keepEmpty), c.expected)
        << "text=" << c.text << " delims=" << c.keepDelims << c.keepEmpty;
}

TEST(FormatString, KeepsAtMost1022Characters) {
  const std::pair<int, std::size_t> cases[] = {
      {1021, 1021}, {1022, 1022}, {1023, 1022}, {2000, 1022}};
  for (auto [length, kept] : cases) {
    std::string text = formatString("%s", std::string(length, 'x').c_str());
    EXPECT_EQ(text.size(), kept) << length;
  }
  EXPECT_EQ(formatString("%d-%s", 7, "ab"), "7-ab");
}

TEST(TextHelpers, TrimReplaceAndLengthTable) {
  EXPECT_EQ(trim("000120", "0"), "12");
  EXPECT_EQ(trim("0000", "0"), "");
  EXPECT_EQ(trim("", "0"), "");
  EXPECT_EQ(trim(" \t a b\r\n", " \r\n\t"), "a b");
  EXPECT_EQ(trimBlank("\x07\x0B x \x0C"), "x");
  EXPECT_EQ(trimBlank(" \t\r\n"), "");
  EXPECT_EQ(replaceText("aaa", "aa", "b", true), "ba");
  EXPECT_EQ(replaceText("x-y-z", "-", "+", false), "x+y-z");
  EXPECT_EQ(replaceText("x-y-z", "-", "+", true), "x+y+z");
  EXPECT_EQ(replaceText("abc", "", "+", true), "abc");
  EXPECT_EQ(rightText("abcdef", 2), "ef");
  EXPECT_EQ(rightText("ab", 5), "ab");
  EXPECT_TRUE(containsText("abc", ""));
  EXPECT_FALSE(containsText("abc", "d"));
  EXPECT_EQ(toLowerAlpha("AbZ\xB0\xA1"), "abz\xB0\xA1");
  const uint8_t two[] = {1, 2, 0, 0, 0};
  const uint8_t zeros[] = {0, 0, 0};
  EXPECT_EQ(trimmedLength(two, sizeof two), 2u);
  EXPECT_EQ(trimmedLength(zeros, sizeof zeros), 0u);
}

TEST(TextHelpers, NumbersClampTo32Bits) {
  const std::pair<const char*, int32_t> ints[] = {{"12abc", 12},
                                                  {"-5", -5},
                                                  {"abc", 0},
                                                  {"", 0},
                                                  {"  42", 42},
                                                  {"99999999999", INT32_MAX},
                                                  {"-99999999999", INT32_MIN},
                                                  {"4294967296", INT32_MAX}};
  for (auto [text, value] : ints) EXPECT_EQ(toInt(text), value) << text;
  const std::pair<const char*, uint32_t> ulongs[] = {{"4294967295", 4294967295u},
                                                     {"4294967296", 4294967295u},
                                                     {"-5", 4294967291u},
                                                     {"123x", 123u},
                                                     {"", 0u}};
  for (auto [text, value] : ulongs) EXPECT_EQ(toUlong(text), value) << text;
  EXPECT_EQ(toStringU8(255), "255");
  EXPECT_EQ(intToText(-12), "-12");
}

// Masks the address column so the dump can be compared whatever the pointer.
std::string maskAddresses(std::string dump) {
  for (std::size_t p = dump.find("0x"); p != std::string::npos; p = dump.find("0x", p + 10))
    dump.replace(p + 2, 8, "AAAAAAAA");
  return dump;
}

TEST(HexDump, StructureByLength) {
  std::vector<unsigned char> data(1025);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(hexDump(nullptr, 4), "");
  EXPECT_EQ(hexDump(data.data(), -1), "");
  EXPECT_EQ(hexDump(data.data(), 0), "\n");

  const unsigned char abc[] = {'A', 'b', 0x01, 0x80};
  EXPECT_EQ(maskAddresses(hexDump(abc, 4)),
            "\n0xAAAAAAAA  41 62 01 80 " + std::string(36, ' ') + "  Ab..\n\n");

  std::string d17 = hexDump(data.data(), 17);
  ASSERT_EQ(d17[0], '\n');
  std::vector<std::string> lines = splitText(d17.substr(1), "\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 78u);
  EXPECT_EQ(lines[1].size(), 78u - 15u);
  EXPECT_NE(lines[1].find("10 " + std::string(45, ' ') + "  "), std::string::npos);

  std::string d1024 = hexDump(data.data(), 1024);
  EXPECT_NE(d1024[0], '\n');
  EXPECT_EQ(splitText(d1024, "\n").size(), 64u);
  EXPECT_EQ(d1024.substr(d1024.size() - 2), "\n\n");

  std::string d1025 = hexDump(data.data(), 1025);
  EXPECT_EQ(splitText(d1025, "\n").size(), 65u);
  EXPECT_NE(d1025.find("length excceed limit, not all content was processed.\n"),
            std::string::npos);
}

TEST(HexDump, HighBytesAreDotsWhateverTheLocale) {
  std::setlocale(LC_ALL, "C.UTF-8");
  const unsigned char high[16] = {0x80, 0xA0, 0xFF, 0xB0, 0xA1};
  std::string dump = hexDump(high, 16);
  EXPECT_EQ(dump.substr(dump.size() - 18), "................\n\n");
  std::setlocale(LC_ALL, "C");
}

TEST(TextHelpers, SafeNameComponent) {
  EXPECT_TRUE(isSafeNameComponent("12345619900101123X"));
  EXPECT_TRUE(isSafeNameComponent("abc123"));
  EXPECT_TRUE(isSafeNameComponent("dev-01_A"));
  for (const char* bad :
       {"", "../../x/abcdefghijk", "a/b", "a\\b", "..", "a.b", "a b", "\xB0\xA1", "a\nb", "-/x"})
    EXPECT_FALSE(isSafeNameComponent(bad)) << bad;
}

TEST(AddressHelpers, IpTextRoundTrip) {
  EXPECT_EQ(ipToUint("192.168.0.1"), 0xC0A80001u);
  EXPECT_EQ(ipToString(0xC0A80001u), "192.168.0.1");
  EXPECT_EQ(ipToUint("1.2.3"), 0x10203u);
  for (const char* text : {"0.0.0.0", "255.255.255.255", "10.0.200.7"})
    EXPECT_EQ(ipToString(ipToUint(text)), text);
  for (const std::string& ip : localIpList()) EXPECT_NE(ip, "127.0.0.1");
}

TEST(TimeHelpers, BcdForms) {
  EXPECT_EQ(toBcd(2026), 0x26);
  EXPECT_EQ(toBcd(7), 0x07);
  const uint8_t bcd[6] = {0x26, 0x12, 0x27, 0x09, 0x05, 0x59};
  EXPECT_EQ(bcdDateTimeText(bcd), "2026-12-27 09:05:59");

  setenv("TZ", "CST-8", 1);
  tzset();
  uint8_t now[7];
  time_t before = time(nullptr);
  nowBcd(now);
  struct tm local {};
  localtime_r(&before, &local);
  EXPECT_EQ(now[0], toBcd(local.tm_year + 1900));
  EXPECT_EQ(now[1], toBcd(local.tm_mon + 1));
  EXPECT_EQ(now[2], toBcd(local.tm_mday));
  EXPECT_EQ(now[6], toBcd(local.tm_wday));
  EXPECT_EQ(timeValueText(0, 5, "%Y-%m-%d %H:%M:%S", true), "1970-01-01 08:00:00.000005");
  EXPECT_EQ(nowText("%Y", false).size(), 4u);
  unsetenv("TZ");
  tzset();
}

TEST(TextCursorTest, FindAndSubstr) {
  TextCursor cursor("<a><b>x</b></a>");
  EXPECT_EQ(cursor.find("<b>", 0, true), 6);
  EXPECT_EQ(std::string(cursor.current()), "x</b></a>");
  EXPECT_EQ(cursor.find("<a>", 0, false), -1);  // searches from the position
  EXPECT_EQ(cursor.pos(), 6);
  EXPECT_EQ(cursor.find("<a>", -1, false), 0);  // from the beginning
  EXPECT_EQ(cursor.substr(5, -1), ">x</b></a>");
  EXPECT_EQ(cursor.substr(14, 15), "");  // to must be below the length
  EXPECT_EQ(cursor.substr(3, 6), "<b>");
  EXPECT_EQ(cursor.substr(6, 3), "");
  EXPECT_EQ(cursor.substr(-1, 3), "");
  cursor.reset();
  EXPECT_EQ(cursor.pos(), 0);
}

}  // namespace
