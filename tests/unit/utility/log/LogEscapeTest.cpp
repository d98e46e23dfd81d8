#include <gtest/gtest.h>

#include <string>

#include "utility/log/LogEscape.h"

namespace {

TEST(LogEscape, ControlBytesAreEscapedAndEverythingElseKept) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain 123|F1 \\x41", "plain 123|F1 \\x41"},                // unchanged, backslash too
      {"\xD5\xC5\xC8\xFD|\xB1\x7C", "\xD5\xC5\xC8\xFD|\xB1\x7C"},  // GBK, a trail byte '|'
      {"456\r\n3\tFORGED", "456\\r\\n3\\tFORGED"},
      {std::string("a\0b\x1b[2J\x7f", 8), "a\\x00b\\x1B[2J\\x7F"},
  };
  for (const Case& c : cases) EXPECT_EQ(tavok::escapeControlBytes(c.in), c.out) << c.in;
}

}  // namespace
