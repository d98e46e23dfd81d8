/*
 * Pins the texts and codes of the controller vocabulary byte for byte. One table samples named,
 * unknown and unnamed codes, a sweep checks the fixed width of event names, and the last test
 * feeds zone names back into the reverse lookup.
 */
#include <gtest/gtest.h>

#include "platform/TextCodec.h"
#include "utility/wire/ControllerVocabulary.h"

using namespace tavok;

namespace {

// Literals here are GBK (the tests compile with the same charset as the
// library), so comparisons are byte for byte.
TEST(ControllerVocabulary, SampledCodesAndUnknowns) {
  // The fallback differs by function: result code 1 gives 未知, zone 4 and command 0x4A give an
  // empty string, and record kind 4 gives 未知类型.
  struct Row {
    std::string actual;
    std::string expected;
  } rows[] = {
      {resultCodeText(0), "成功"},
      {resultCodeText(13), "未知错误"},
      {resultCodeText(41), "已挂失"},
      {resultCodeText(1), "未知"},
      {resultCodeText(15), "未知"},
      {resultCodeText(39), "未知"},
      {resultCodeText(40), "未知"},
      {resultCodeText(-1), "未知"},
      {zoneText(0), "未知"},
      {zoneText(3), "机密区"},
      {zoneText(4), ""},
      {recordKindText(2), "刷卡记录"},
      {recordKindText(255), "无效记录"},
      {recordKindText(4), "未知类型"},
      {commandName(0x144), "消息确认"},
      {commandName(0x12), "设置权限"},
      {commandName(0x36), "设置权限"},
      {commandName(0x42), "重新启动"},
      {commandName(0xFF), "非法命令"},
      {commandName(0x4A), ""},
  };
  for (const Row& row : rows) EXPECT_EQ(row.actual, row.expected);
}

TEST(ControllerVocabulary, EventKindsAreSixteenGbkBytes) {
  for (int code = 0; code <= 10; ++code) EXPECT_EQ(eventKindText(code).size(), 16u) << code;
  // A UTF-8 literal would make 调试 six bytes instead of four.
  EXPECT_EQ(eventKindText(6),
            platform::utf8ToGbk(reinterpret_cast<const char*>(u8"调试")) + std::string(12, ' '));
  // Eight characters at two GBK bytes each fill the 16 exactly, so no padding is added.
  EXPECT_EQ(eventKindText(1), "信号状态变化事件");
  EXPECT_EQ(eventKindText(10), "未知" + std::string(12, ' '));
}

TEST(ControllerVocabulary, ZoneCodeInvertsZoneText) {
  for (int code = 1; code <= 3; ++code) EXPECT_EQ(zoneCode(zoneText(code)), code);
  EXPECT_EQ(zoneCode("未知"), 0);
  EXPECT_EQ(zoneCode(""), 0);
  // The trailing space defeats the match: names are compared whole, and 0 stands for no match.
  EXPECT_EQ(zoneCode("外部 "), 0);
}

}  // namespace
