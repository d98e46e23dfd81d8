// [net] thread-cnt 0: no message-pool worker starts, and the reactor thread
// processes each message inline as the framing cuts it from the received
// bytes. Reports and answers are those of the pooled road.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "SimController.h"
#include "SimSite.h"
#include "SiteFixture.h"

namespace {

using namespace std::chrono_literals;
using tavoksim::Bytes;
using tavoksim::DeviceFrameKind;
using tavoksim::ReceivedKind;
using tavoksim::SimController;
using tavoksim::Transport;

using site::controllerAt;
using site::kOk;

std::vector<tavoksim::CommandFrame> commandFrames(const SimController& c) {
  std::vector<tavoksim::CommandFrame> out;
  for (const auto& r : c.received())
    if (r.kind == ReceivedKind::CommandFrame && r.frame) out.push_back(*r.frame);
  return out;
}

Bytes flagBytes(uint32_t flag) {
  return {uint8_t(flag), uint8_t(flag >> 8), uint8_t(flag >> 16), uint8_t(flag >> 24)};
}

// The thread ids ("[000123]") of the run-log lines that hold `needle`.
std::set<std::string> threadsOf(const std::string& log, const std::string& needle) {
  std::set<std::string> ids;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(needle);
    if (at == std::string::npos) continue;
    // The thread tag just before the text: a line that another thread left
    // without its line end can stand in front of it.
    const auto open = line.rfind('[', at);
    const auto close = line.find(']', open);
    if (open != std::string::npos && close != std::string::npos)
      ids.insert(line.substr(open, close - open + 1));
  }
  return ids;
}

int countOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(InlineProcessing, TheReactorThreadHandlesEachMessageInTurn) {
  site::Site s({{"net", {{"thread-cnt", "0"}}}});
  ASSERT_TRUE(s.loaded());
  ASSERT_EQ(s.call(0, ""), kOk);
  const std::string card = "12345678|F1|DEV01|0|2024-05-06 07:08:09|1|2|1|门A|1|0||x|||1";
  const std::string swipe = "87654321|F1|DEV05|0|t|1|2|1|门B|1|0||x|||42";

  uint32_t address = 0x7F000D01;
  for (Transport transport : {Transport::Tcp, Transport::Udp}) {
    SCOPED_TRACE(transport == Transport::Tcp ? "tcp" : "udp");
    s.reports().clear();
    SimController c(controllerAt(s.port(), address++, transport));
    ASSERT_TRUE(c.open());
    ASSERT_TRUE(c.sendDeviceFrame(DeviceFrameKind::CardRecord, 0x01020304, card));
    ASSERT_TRUE(c.sendCardSwipe(swipe));
    ASSERT_TRUE(c.sendDeviceFrame(DeviceFrameKind::TimeRequest, 0, "2000-01-01 00:00:00"));
    ASSERT_TRUE(c.waitForCount(ReceivedKind::CommandFrame, 3, 5s));

    // One message after the other: acknowledgement, record acknowledgement, time.
    const std::vector<tavoksim::CommandFrame> frames = commandFrames(c);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].command, 0x44);
    EXPECT_EQ(frames[0].data, flagBytes(0x01020304));
    EXPECT_EQ(frames[1].command, 0x4A);
    EXPECT_EQ(frames[1].data, flagBytes(42));
    EXPECT_EQ(frames[2].command, 0x26);

    const std::vector<site::Report> reports = s.reports().all();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].kind, 2);
    EXPECT_EQ(reports[0].text,
              "0016909060|12345678|F1|DEV01|0|2024-05-06 07:08:09|1|2|1||1|" + c.managedKey());
    EXPECT_EQ(reports[1].kind, 14);
    EXPECT_EQ(reports[1].text,
              "0000000000|||||87654321||||||F1|DEV05|0|t|1|2|1|1|0||42|" + c.managedKey());
  }
  EXPECT_EQ(s.call(1, ""), kOk);

  // Every message was counted, framed and processed on one thread, the
  // reactor's; no worker took one.
  const std::string log = s.runLog();
  EXPECT_EQ(countOf(log, "处理线程：开始处理消息"), 0);
  const std::set<std::string> reactor = threadsOf(log, "网络通信：第");
  ASSERT_EQ(reactor.size(), 1u);
  EXPECT_EQ(threadsOf(log, "-------------------------异步消息"), reactor);
  EXPECT_EQ(threadsOf(log, "-------------------------同步消息"), reactor);
  EXPECT_EQ(countOf(log, "-------------------------异步消息"), 2);
}

}  // namespace
