// Texts from controllers and their cards reach the run log: a control byte
// in them is written escaped, in the file and in the console echo, so a
// line break can never make a line of its own there.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "HostSite.h"
#include "SimController.h"
#include "SimSite.h"

namespace {

using tavoksim::DeviceFrameKind;
using tavoksim::SimController;
using tavoksim::Transport;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines that mention needle; each must also hold the escaped text.
std::vector<std::string> linesWith(const std::string& text, const std::string& needle) {
  std::vector<std::string> found;
  for (const std::string& line : linesOf(text))
    if (line.find(needle) != std::string::npos) found.push_back(line);
  return found;
}

TEST(OutsideTextInTheLog, AForgedLineBreakInACardFieldStaysInsideItsLine) {
  HostSite host("thread-cnt=1\r\n");
  ASSERT_TRUE(host.serving());
  SimController c(site::controllerAt(host.port(), 0x7F003B01, Transport::Tcp));
  ASSERT_TRUE(c.open());
  ASSERT_TRUE(c.sendDeviceFrame(DeviceFrameKind::CardRecord, 7,
                                "456\r\n3\tFORGED1|F1|DEV01|0|2024-05-06 07:08:09|1|2|1|d"));
  ASSERT_TRUE(c.sendDeviceFrame(DeviceFrameKind::SignalChange, 0, "1|0|2024\r\n3\tFORGED2|9"));
  ASSERT_TRUE(host.waitForOutput("FORGED2", std::chrono::seconds(10)));
  c.close();
  ASSERT_EQ(host.finish(), 0);

  // Log lines start with their time; tavok-host's report lines ("kind\t
  // text") carry the report text, in which the library blanks line breaks.
  const std::regex logLine(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} .*)");
  struct Case {
    const char* needle;
    const char* escaped;
  };
  const Case cases[] = {{"FORGED1", "456\\r\\n3\\tFORGED1"}, {"FORGED2", "2024\\r\\n3\\tFORGED2"}};
  for (const std::string& text : {host.runLog(), host.output()}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.needle);
      int logged = 0;
      for (const std::string& line : linesWith(text, c.needle)) {
        EXPECT_NE(line.rfind("3\tFORGED", 0), 0u) << "a forged line";
        if (!std::regex_match(line, logLine)) continue;
        ++logged;
        EXPECT_NE(line.find(c.escaped), std::string::npos) << line;
      }
      EXPECT_GT(logged, 0);
    }
  }
}

}  // namespace
