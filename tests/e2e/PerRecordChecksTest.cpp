// The files the road looks at for every record take effect at the next
// record after they change while the service runs: [common] save-asyn-rec
// of the module's config.ini, and the injected receive data of
// socket-msg.txt.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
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

std::string recordText(const std::string& card, const std::string& ownFlag) {
  return card + "|F1|DEV01|0|2024-05-06 07:08:09|1|2|1|A|1|0||x|||" + ownFlag;
}

std::size_t answersWithFlag(const std::vector<tavoksim::Received>& received, uint32_t flag) {
  std::size_t n = 0;
  for (const auto& r : received)
    if (r.kind == ReceivedKind::CommandFrame && r.frame && r.frame->command == 0x44 &&
        r.frame->recordFlag() == flag)
      ++n;
  return n;
}

// The sample configuration on the site's port, with text added to its
// [common] section.
std::string sampleWith(const site::Site& s, const std::string& common) {
  std::string sample = site::sourceFile("config/config.ini");
  const std::string portLine = "\nport=50000\n";
  sample.replace(sample.find(portLine), portLine.size(),
                 "\nport=" + std::to_string(s.port()) + "\n");
  sample.replace(sample.find("[common]"), 8, "[common]\r\n" + common);
  return sample;
}

TEST(PerRecordChecks, SaveRuleWrittenMidRunDecidesTheNextRecord) {
  site::Site s;
  ASSERT_TRUE(s.loaded());
  s.writeFile("config.ini", sampleWith(s, ""));
  ASSERT_EQ(s.call(0, ""), kOk);
  SimController tcp(controllerAt(s.port(), 0x7F001201, Transport::Tcp));
  ASSERT_TRUE(tcp.open());
  // The rule in force for each record: default 2 (the record's own flag),
  // then 1 (every record), then 0 (none), each written just before.
  struct Step {
    std::string rule;  // "" keeps the file as it is
    std::string card, ownFlag;
    bool stored;
  };
  const Step steps[] = {
      {"", "33000001", "0", false},
      {"", "33000002", "1", true},
      {"save-asyn-rec=1\r\n", "33000003", "0", true},
      {"", "33000004", "0", true},
      {"save-asyn-rec=0\r\n", "33000005", "1", false},
  };
  std::set<std::string> expected;
  uint32_t flag = 0x100;
  for (const Step& step : steps) {
    if (!step.rule.empty()) {
      // The answer goes out before the record is handed to storage: the
      // previous record's decision is made first.
      std::this_thread::sleep_for(300ms);
      s.writeFile("config.ini", sampleWith(s, step.rule));
    }
    ASSERT_TRUE(tcp.sendDeviceFrame(DeviceFrameKind::CardRecord, ++flag,
                                    recordText(step.card, step.ownFlag)));
    ASSERT_TRUE(tcp.waitFor([&](const auto& got) { return answersWithFlag(got, flag) == 1; }, 10s))
        << step.card;
    if (step.stored) expected.insert(step.card);
  }
  ASSERT_EQ(s.call(1, ""), kOk);
  std::set<std::string> stored;
  for (const std::string& row :
       site::sqliteRows(s.folder() + "/data/records.db", "select card_no from records"))
    stored.insert(row);
  EXPECT_EQ(stored, expected);
}

// socket-msg.txt: the bytes as "%02x " text.
std::string injectedText(const tavoksim::Bytes& bytes) {
  std::string text;
  char hex[4];
  for (uint8_t b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x ", b);
    text += hex;
  }
  return text;
}

TEST(PerRecordChecks, InjectedDataCreatedOrRemovedMidRunDecidesTheNextRead) {
  site::Site s;
  ASSERT_TRUE(s.loaded());
  ASSERT_EQ(s.call(0, ""), kOk);
  SimController tcp(controllerAt(s.port(), 0x7F001202, Transport::Tcp));
  ASSERT_TRUE(tcp.open());
  ASSERT_TRUE(tcp.waitForCount(ReceivedKind::Greeting, 1, 5s));
  const auto injected = tavoksim::withLengthPrefix(tavoksim::encodeDeviceFrame(
      DeviceFrameKind::CardRecord, 0x2222, recordText("44000001", "0")));

  // Created: the next read is replaced by the file's bytes, and the file is
  // used up.
  s.writeFile("socket-msg.txt", injectedText(injected));
  ASSERT_TRUE(
      tcp.sendDeviceFrame(DeviceFrameKind::CardRecord, 0x1111, recordText("44000002", "0")));
  ASSERT_TRUE(tcp.waitFor([&](const auto& got) { return answersWithFlag(got, 0x2222) == 1; }, 10s));
  EXPECT_EQ(answersWithFlag(tcp.received(), 0x1111), 0u);
  EXPECT_FALSE(s.exists("socket-msg.txt"));

  // Created and removed again before the next read: that read is the
  // controller's own.
  s.writeFile("socket-msg.txt", injectedText(injected));
  std::filesystem::remove(s.folder() + "/socket-msg.txt");
  ASSERT_TRUE(
      tcp.sendDeviceFrame(DeviceFrameKind::CardRecord, 0x3333, recordText("44000003", "0")));
  ASSERT_TRUE(tcp.waitFor([&](const auto& got) { return answersWithFlag(got, 0x3333) == 1; }, 10s));
  EXPECT_EQ(answersWithFlag(tcp.received(), 0x2222), 1u);
  EXPECT_EQ(s.call(1, ""), kOk);
}

}  // namespace
