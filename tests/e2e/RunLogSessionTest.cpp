// The run-log file of a scripted controller session, line for line: every
// line the processing threads write (their stamps, thread ids and ports
// replaced by placeholders) is compared with a recorded session, inline
// (thread-cnt 0: the reactor processes) and with one message worker.
//
// TAVOK_WRITE_GOLDEN=1 writes the recorded sessions anew instead.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "SimController.h"
#include "SimSite.h"
#include "SiteFixture.h"

namespace {

using namespace std::chrono_literals;
using tavoksim::DeviceFrameKind;
using tavoksim::ReceivedKind;
using tavoksim::SimController;
using tavoksim::Transport;

using site::controllerAt;
using site::kOk;

// This file's folder, and the source tree (the library's sources log their
// own paths).
const std::filesystem::path kHere = std::filesystem::path(__FILE__).parent_path();
const std::string kSourceTree = kHere.parent_path().parent_path().string();

std::string goldenPath(const std::string& name) { return (kHere / "golden" / name).string(); }

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// The log cut into its entries ("<stamp> [<thread>] <message>"), each
// message kept whole with its own line end (or none), by thread id.
std::map<std::string, std::string> entriesByThread(const std::string& log,
                                                   std::vector<std::string>& order) {
  static const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[(\d{6,})\] )");
  std::map<std::string, std::string> byThread;
  std::string thread;
  std::size_t from = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), stamp), end; it != end; ++it) {
    const std::size_t at = std::size_t(it->position());
    if (!thread.empty()) byThread[thread] += "<stamp> " + log.substr(from, at - from);
    thread = (*it)[1];
    if (byThread.find(thread) == byThread.end()) order.push_back(thread);
    byThread[thread];
    from = at + std::size_t(it->length());
  }
  if (!thread.empty()) byThread[thread] += "<stamp> " + log.substr(from);
  return byThread;
}

// The entries of the thread that wrote the first entry holding needle.
std::string threadWriting(const std::map<std::string, std::string>& byThread,
                          const std::vector<std::string>& order, const std::string& needle) {
  for (const std::string& thread : order)
    if (byThread.at(thread).find(needle) != std::string::npos) return byThread.at(thread);
  return {};
}

// One session: connect, a keep-alive, card records, an event log, a card
// swipe and a frame of an unknown kind, each waited for before the next;
// then the controller leaves and the service stops.
std::string runSession(const std::string& threadCount, const std::vector<std::string>& needles) {
  site::Site s({{"net", {{"thread-cnt", threadCount}}}});
  EXPECT_TRUE(s.loaded());
  EXPECT_EQ(s.call(0, ""), kOk);
  SimController tcp(controllerAt(s.port(), 0x7F000131, Transport::Tcp));
  EXPECT_TRUE(tcp.open());
  EXPECT_TRUE(tcp.waitForCount(ReceivedKind::Greeting, 1, 5s));
  EXPECT_TRUE(tcp.sendKeepAlive());
  EXPECT_TRUE(tcp.waitForCount(ReceivedKind::KeepAliveAnswer, 1, 5s));
  std::size_t frames = 0;
  auto sendAndWait = [&](DeviceFrameKind kind, uint32_t flag, const char* text) {
    EXPECT_TRUE(tcp.sendDeviceFrame(kind, flag, text));
    EXPECT_TRUE(tcp.waitForCount(ReceivedKind::CommandFrame, ++frames, 5s)) << text;
  };
  sendAndWait(DeviceFrameKind::CardRecord, 0x01020304,
              "11223344|F|D|0|2024-01-01 00:00:00|1|1|1|d");
  sendAndWait(DeviceFrameKind::CardRecord, 0x01020305,
              "11223345|F|D|0|2024-01-01 00:00:01|1|2|0|\xD5\xC5\xC8\xFD");  // 张三
  sendAndWait(DeviceFrameKind::EventLog, 0x01020306, "1|2024-01-01 00:00:02|\xC3\xC5\xBF\xAA");
  EXPECT_TRUE(tcp.sendCardSwipe("5566778899|F1|DEV00001|1|2024-05-06 07:08:09|1|1|1|A|1|0||x|||9"));
  EXPECT_TRUE(tcp.waitForCount(ReceivedKind::CommandFrame, ++frames, 5s));
  EXPECT_TRUE(tcp.sendDeviceFrame(0x7E, 0x01020307, tavoksim::Bytes{'z'}));
  EXPECT_TRUE(tcp.sendKeepAlive());
  EXPECT_TRUE(tcp.waitForCount(ReceivedKind::KeepAliveAnswer, 2, 5s));
  const std::string controllerPort = std::to_string(tcp.localPort());
  tcp.close();
  std::this_thread::sleep_for(300ms);  // the close is logged
  EXPECT_EQ(s.call(1, ""), kOk);

  std::vector<std::string> order;
  const auto byThread = entriesByThread(s.runLog(), order);
  std::string session;
  for (const std::string& needle : needles) {
    std::string lines = threadWriting(byThread, order, needle);
    EXPECT_FALSE(lines.empty()) << needle;
    session += "== the thread writing " + needle + "\n" + lines;
  }
  replaceAll(session, ":" + controllerPort, ":<controller port>");
  replaceAll(session, std::to_string(s.port()), "<service port>");
  replaceAll(session, kSourceTree, "<source>");
  // The build, times of the run (not the records' own), process and thread
  // ids, source lines.
  static const std::regex now(R"((?!2024-)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
  static const std::regex build(R"(build=\d+ time=[^\n]*)");
  session = std::regex_replace(session, build, "build=<build>");
  // The package count goes on from the host program's configuration.
  static const std::regex package("\xB5\xDA\\d+\xB8\xF6");  // 第<n>个
  session = std::regex_replace(session, package, "\xB5\xDA<n>\xB8\xF6");
  static const std::regex ids(R"((ID=|threadId=|line=)\d+|\(\d+\|\d+\))");
  session = std::regex_replace(std::regex_replace(session, now, "<now>"), ids, "$1<id>");
  return session;
}

// The seconds the message in hand has taken when the next is queued depend
// on the machine's load, not on the library: they are compared as one value.
std::string withoutElapsed(const std::string& session) {
  static const std::regex elapsed("(\xD2\xD1\xD3\xC3\xCA\xB1=)\\d+");  // 已用时=
  return std::regex_replace(session, elapsed, "$1<s>");
}

void compareWithGolden(const std::string& session, const std::string& name) {
  if (std::getenv("TAVOK_WRITE_GOLDEN") != nullptr) {
    std::ofstream(goldenPath(name), std::ios::binary) << session;
    return;
  }
  const std::string golden = readAll(goldenPath(name));
  ASSERT_FALSE(golden.empty()) << goldenPath(name);
  EXPECT_EQ(withoutElapsed(session), withoutElapsed(golden));
}

const std::string kAccepted =
    "\xBD\xD3\xCA\xD5\xB5\xBD\xD0\xC2\xB5\xC4\xC1\xAC\xBD\xD3";  // 接收到新的连接
const std::string kWorkerStart =
    "\xB4\xA6\xC0\xED\xCF\xDF\xB3\xCC\xA3\xBA\xBF\xAA\xCA\xBC";  // 处理线程：开始

TEST(RunLogSession, InlineSessionWritesTheRecordedLines) {
  compareWithGolden(runSession("0", {kAccepted}), "run-log-session-inline.txt");
}

TEST(RunLogSession, PooledSessionWritesTheRecordedLinesPerThread) {
  compareWithGolden(runSession("1", {kAccepted, kWorkerStart}), "run-log-session-pooled.txt");
}

}  // namespace
