#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/TestFiles.h"
#include "utility/codec/CodePages.h"
#include "utility/log/RunLog.h"
#include "utility/text/HexText.h"

using namespace tavok;

namespace {

std::string hexOf(const char* text) {
  return bytesToHexLower(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

// Source literals are GBK in the binary; UTF-8 and UTF-16 texts are written
// with u8/u prefixes.
TEST(CodePagesTest, GbkUtf8AndUtf16OfChineseTexts) {
  const char* gbk = "分配了10001";
  std::u16string wide = u"分配了10001";
  EXPECT_EQ(localToUnicode(gbk, 936), wide);
  // Code page 0 has to give the same result as 936 here.
  EXPECT_EQ(localToUnicode(gbk, 0), wide);
  EXPECT_EQ(localToUnicode(testfiles::u8s(u8"分配了10001").c_str(), 65001), wide);
  EXPECT_EQ(localToUnicode("", 936), u"");

  char out[64];
  EXPECT_EQ(hexOf(unicodeToLocal(wide.c_str(), out, sizeof out, 936)), "b7d6c5e4c1cb3130303031");
  EXPECT_STREQ(unicodeToLocal(wide.c_str(), out, sizeof out, 65001),
               testfiles::u8s(u8"分配了10001").c_str());
  // Code page 65000 is UTF-7, where a plus sign starts an encoded run and is itself written "+-".
  EXPECT_STREQ(unicodeToLocal(u"A+1", out, sizeof out, 65000), "A+-1");
}

TEST(CodePagesTest, ReplacementRules) {
  char out[32];
  // U+1F600 (a surrogate pair) is one "?" in GBK, four bytes in UTF-8.
  EXPECT_EQ(hexOf(unicodeToLocal(u"a\U0001F600中", out, sizeof out, 936)), "613fd6d0");
  EXPECT_EQ(hexOf(unicodeToLocal(u"a\U0001F600", out, sizeof out, 65001)), "61f09f9880");
  // Invalid or cut GBK bytes become '?' and conversion goes on.
  EXPECT_EQ(localToUnicode("\xff"
                           "A"
                           "\xd6",
                           936),
            u"?A?");
  // In UTF-8 a bad byte becomes U+FFFD, not the question mark used for GBK.
  EXPECT_EQ(localToUnicode("\xff"
                           "b",
                           65001),
            u"\xfffd"
            "b");
  // An unknown code page gives empty text.
  EXPECT_EQ(localToUnicode("abc", 1234), u"");
}

class UnicodeToLocalFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> lock(logMutex());
    ASSERT_EQ(openLogFile(dir_.file("run.txt")), 0);
  }
  void TearDown() override {
    std::lock_guard<std::mutex> lock(logMutex());
    closeLogFile();
  }
  std::string log() const { return testfiles::readAll(dir_.file("run.txt")); }
  testfiles::TempFolder dir_;
};

TEST_F(UnicodeToLocalFailureTest, ExactFitAndEmptyTextFailZeroedAndLogged) {
  struct Case {
    const char16_t* text;
    int dstLen;
    const char* logLine;
  };
  // The terminating NUL needs room too: both "abcd" and the two Chinese characters take 4 bytes
  // plus 1, so a buffer of 4 fails. Empty text also counts as a failure, but with lastError=0.
  const Case cases[] = {
      {u"abcd", 4, "UNICODE2LOCAL error2, lastError=7, wcslen=4, bufferLen=4\n"},
      {u"中文", 4, "UNICODE2LOCAL error2, lastError=7, wcslen=2, bufferLen=4\n"},
      {u"", 8, "UNICODE2LOCAL error2, lastError=0, wcslen=0, bufferLen=8\n"},
  };
  for (const Case& c : cases) {
    char out[16];
    // The filler makes both the zeroing and any write past dstLen visible.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(unicodeToLocal(c.text, out, c.dstLen, 936), out);
    EXPECT_EQ(std::string(out, c.dstLen), std::string(c.dstLen, '\0'));
    EXPECT_EQ(out[c.dstLen], 'x');  // nothing beyond dstLen
    EXPECT_NE(log().find(c.logLine), std::string::npos) << c.logLine;
  }
  char fits[5];
  EXPECT_STREQ(unicodeToLocal(u"abcd", fits, 5, 936), "abcd");
}

TEST_F(UnicodeToLocalFailureTest, DumpStopsAtTheTerminatingNul) {
  char out[2];
  unicodeToLocal(u"ab", out, sizeof out, 936);  // 6 bytes with the NUL
  std::string text = log();
  // Three little-endian UTF-16 units, the last being the NUL; the blanks behind them show that the
  // dump read no further.
  EXPECT_NE(text.find("61 00 62 00 00 00    "), std::string::npos) << text;
}

}  // namespace
