// The record templates: only "%s" takes a text, everything else is copied.
#include <gtest/gtest.h>

#include "service/storage/RecordTemplate.h"

using namespace tavok;

TEST(RecordTemplate, OnlyTextConversionsTakeTheTexts) {
  struct Case {
    const char* format;
    const char* expected;
  };
  const std::vector<std::string> texts = {"card", "2024-05-06 07:08:09", "x"};
  const Case cases[] = {
      {"<a>%s</a><b>%s</b>", "<a>card</a><b>2024-05-06 07:08:09</b>"},
      {"%d %n %x %s", "%d %n %x card"},  // never read as numbers or written to
      {"100%% %s", "100% card"},
      {"/p?t=%s&e=%2F", "/p?t=card&e=%2F"},
      {"[%6s][%-6s][%.2s][%-6.3s]", "[  card][2024-05-06 07:08:09][x][      ]"},
      {"%s%s%s%s%s", "card2024-05-06 07:08:09x"},  // past the last text: ""
      {"end %", "end %"},
      {"%*s|%s", "%*s|card"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fillRecordTemplate(c.format, texts), c.expected) << c.format;
}
