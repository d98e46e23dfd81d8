// The run log's echo converts GBK by a table; it must give exactly what the
// iconv conversion gives, for every double-byte character and for text that
// is not clean GBK.
#include <gtest/gtest.h>

#include <string>

#include "platform/TextCodec.h"

namespace {

std::string viaTable(const std::string& gbk, const std::string& before = "") {
  std::string out = before;
  platform::appendGbkAsUtf8(out, gbk.data(), gbk.size());
  return out;
}

TEST(GbkEcho, EveryDoubleByteCharacterAsIconvGivesIt) {
  std::string all;
  for (int lead = 0x81; lead <= 0xFE; ++lead)
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      const std::string pair = {char(lead), char(trail)};
      ASSERT_EQ(viaTable(pair), platform::gbkToUtf8(pair)) << lead << " " << trail;
      all += pair;
    }
  EXPECT_EQ(viaTable(all), platform::gbkToUtf8(all));
}

TEST(GbkEcho, TextThatIsNotCleanGbkAsIconvGivesIt) {
  const std::string cases[] = {
      "",
      "plain ascii\n",
      std::string("zero\0byte", 9),
      "\xD5\xC5\xC8\xFD ok",      // 张三
      "\x80 lone 0x80",           // no GBK character
      "\xFF lone 0xFF",           //
      "\xD5 lead then ascii",     // a lead byte without its trail
      "ends on a lead \xD5",      //
      "\x81\x30\x81\x30 4-byte",  // a GB18030 four-byte form
      "\xD5\x7F trail 0x7F",      //
      "\xC8\xFD\xD5",             // whole, then a torn one
  };
  for (const std::string& text : cases)
    EXPECT_EQ(viaTable(text, "kept|"), "kept|" + platform::gbkToUtf8(text)) << text;
}

}  // namespace
