// What careless hosts and hostile or unlucky controllers send: a backlog of
// records in one write, an endless stream of refused frames, texts that
// hold the report separator or line breaks, addresses with blanks around
// them. The service handles each as a host expects.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "AdminResponder.h"
#include "IdCardRecord.h"
#include "LoopbackAddress.h"
#include "SimController.h"
#include "SimLoop.h"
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

std::vector<Bytes> commandFrames(const SimController& c) {
  std::vector<Bytes> out;
  for (const auto& r : c.received())
    if (r.kind == ReceivedKind::CommandFrame) out.push_back(r.bytes);
  return out;
}

std::size_t frameCount(const std::vector<tavoksim::Received>& received) {
  return std::count_if(received.begin(), received.end(),
                       [](const auto& r) { return r.kind == ReceivedKind::CommandFrame; });
}

// One worker keeps one controller's messages in order: a time request
// answered after them means they were handled.
site::Config oneWorker() { return {{"net", {{"thread-cnt", "1"}}}}; }

std::size_t timeAnswers(const std::vector<tavoksim::Received>& received) {
  return std::count_if(received.begin(), received.end(), [](const auto& r) {
    return r.kind == ReceivedKind::CommandFrame && r.bytes.size() > 28 && r.bytes[28] == 0x26;
  });
}

bool settle(SimController& c) {
  const std::size_t before = timeAnswers(c.received());
  if (!c.sendDeviceFrame(DeviceFrameKind::TimeRequest, 0, "settle")) return false;
  return c.waitFor([&](const auto& r) { return timeAnswers(r) > before; }, 10s);
}

std::vector<std::string> fields(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t bar; (bar = text.find('|', start)) != std::string::npos; start = bar + 1)
    out.push_back(text.substr(start, bar - start));
  out.push_back(text.substr(start));
  return out;
}

Bytes prefixed(const Bytes& frame) {
  const std::size_t n = frame.size();
  Bytes out = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

uint32_t acknowledgedFlag(const Bytes& f) {
  return uint32_t(f[32]) | uint32_t(f[33]) << 8 | uint32_t(f[34]) << 16 | uint32_t(f[35]) << 24;
}

// A controller back from an outage uploads its backlog in one write; the
// service reads it 10,240 bytes at a time, so one read holds far more
// records than the framing's pass limit, and units are cut between reads.
TEST(HostileInput, ABacklogOf500RecordsInOneWriteIsAcknowledgedAndReportedOnceEach) {
  site::Site s;
  ASSERT_TRUE(s.loaded());
  ASSERT_EQ(s.call(0, ""), kOk);
  SimController c(controllerAt(s.port(), 0x7F003001, Transport::Tcp));
  ASSERT_TRUE(c.open());
  constexpr uint32_t kRecords = 500;
  Bytes backlog;
  for (uint32_t n = 0; n < kRecords; ++n) {
    const std::string text = std::to_string(10000000 + n) +
                             "|F1|DEV01|0|2024-05-06 07:08:09|1|2|1|门A|1|0||x|||" +
                             std::to_string(n);
    const Bytes frame = prefixed(tavoksim::encodeDeviceFrame(DeviceFrameKind::CardRecord, n, text));
    backlog.insert(backlog.end(), frame.begin(), frame.end());
  }
  ASSERT_GT(backlog.size(), 3u * 10240u);
  ASSERT_TRUE(c.sendRaw(backlog));

  EXPECT_TRUE(c.waitFor([&](const auto& r) { return frameCount(r) >= kRecords; }, 15s));
  EXPECT_TRUE(s.reports().waitFor([&](const auto& r) { return r.size() >= kRecords; }, 15s));
  std::this_thread::sleep_for(200ms);  // a surplus would show now

  std::map<uint32_t, int> acknowledged;
  for (const Bytes& f : commandFrames(c)) {
    ASSERT_EQ(f.size(), 37u);
    EXPECT_EQ(f[28], 0x44);
    ++acknowledged[acknowledgedFlag(f)];
  }
  std::map<std::string, int> reported;
  for (const site::Report& r : s.reports().all()) {
    EXPECT_EQ(r.kind, 2);
    ++reported[r.text];
  }
  EXPECT_EQ(acknowledged.size(), std::size_t(kRecords));
  EXPECT_EQ(reported.size(), std::size_t(kRecords));
  uint32_t acknowledgedOnce = 0, reportedOnce = 0;
  for (uint32_t n = 0; n < kRecords; ++n) {
    char flag[16];
    std::snprintf(flag, sizeof flag, "%010u", n);
    const std::string text = std::string(flag) + "|" + std::to_string(10000000 + n) +
                             "|F1|DEV01|0|2024-05-06 07:08:09|1|2|1||" + std::to_string(n) + "|" +
                             c.managedKey();
    acknowledgedOnce += acknowledged[n] == 1;
    reportedOnce += reported[text] == 1;
  }
  EXPECT_EQ(acknowledgedOnce, kRecords);
  EXPECT_EQ(reportedOnce, kRecords);
  EXPECT_EQ(s.runLog().find("socket中缓存了太多未处理记录"), std::string::npos);
  EXPECT_EQ(s.call(1, ""), kOk);
}

// A refused frame leaves a dump file; a hostile peer sends them without
// end. The folder keeps the newest dumps within the configured bound,
// whichever part of the service wrote them, and other files stay.
TEST(HostileInput, PacketDumpsStayWithinTheirBound) {
  site::Config config = oneWorker();
  config["net"]["package-dump-max-files"] = "5";
  site::Site s(config);
  ASSERT_TRUE(s.loaded());
  namespace fs = std::filesystem;
  fs::create_directories(s.folder() + "/xml");
  for (int i = 0; i < 10; ++i) {
    const std::string old =
        s.folder() + "/xml/msg-9000000" + std::to_string(i) + "-bad(unknown).bin";
    std::ofstream(old) << "old";
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  std::ofstream(s.folder() + "/xml/notes.txt") << "not a dump";
  ASSERT_EQ(s.call(0, ""), kOk);
  SimController c(controllerAt(s.port(), 0x7F003002, Transport::Udp));
  ASSERT_TRUE(c.open());

  for (int i = 0; i < 20; ++i) ASSERT_TRUE(c.sendDeviceFrame(11, uint32_t(i), Bytes{'x', 'y'}));
  ASSERT_TRUE(settle(c));
  std::vector<std::string> names = s.dumpNames();
  ASSERT_EQ(names.size(), 6u) << "five dumps and the other file";
  EXPECT_EQ(names.back(), "notes.txt");
  names.pop_back();
  // The newest five, in order: the frames with the record flags 15 to 19.
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_NE(names[i].find("-bad(unknown).bin"), std::string::npos) << names[i];
    const std::string dump = s.readFile("xml/" + names[i]);
    ASSERT_EQ(dump.size(), 10u) << names[i];
    EXPECT_EQ(dump[4], char(15 + i)) << names[i];
  }

  // Identity records that do not parse leave several dumps each.
  tavoksim::IdCardDocument nameless;
  nameless.number = u"110101199001011234";
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(
        c.sendDeviceFrame(3, 0, tavoksim::encodeIdCardFrame(nameless, "x|F1|DEV02|0|t|2|1|1")));
    ASSERT_TRUE(settle(c));
  }
  names = s.dumpNames();
  EXPECT_EQ(names.size(), 6u) << "five dumps and the other file";
  for (const std::string& name : names)
    EXPECT_TRUE(name == "notes.txt" || name.find("-bad(Parse2ndMsg)-") != std::string::npos)
        << name;
  EXPECT_EQ(s.call(1, ""), kOk);
}

bool holdsNoLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") == std::string::npos;
}

// Texts a controller sends may hold "|" and line breaks; a report field
// never does, so each report keeps its number of fields and is one line.
TEST(HostileInput, ValuesCannotForgeReportFieldsOrLines) {
  site::Site s(oneWorker());
  ASSERT_TRUE(s.loaded());
  ASSERT_EQ(s.call(0, ""), kOk);
  SimController c(controllerAt(s.port(), 0x7F003003, Transport::Tcp));
  ASSERT_TRUE(c.open());

  tavoksim::IdCardDocument id;
  id.name = u"张|三|丰";
  id.nationCode = u"01";
  id.birthDate = u"19900101";
  id.address = u"北京\r\n1|2";
  id.number = u"110101199001011234";
  id.authority = u"公安局";
  id.validFrom = u"20200101";
  id.validUntil = u"20300101";
  ASSERT_TRUE(c.sendDeviceFrame(3, 1, tavoksim::encodeIdCardFrame(id, "x|F1|DEV02|0|t|2|1|1")));
  ASSERT_TRUE(
      c.sendDeviceFrame(DeviceFrameKind::CardRecord, 2,
                        "12345678|F1|DEV\r\n01|0|2024-05-06 07:08:09|1|2|1|门A|1|0||x|||1"));
  ASSERT_TRUE(c.sendDeviceFrame(DeviceFrameKind::SignalChange, 0, "1|0|2024\r\n0|9"));
  ASSERT_TRUE(settle(c));

  std::map<int, std::string> byKind;
  for (const site::Report& r : s.reports().all()) byKind[r.kind] = r.text;
  ASSERT_EQ(byKind.size(), 3u);
  for (const auto& [kind, text] : byKind)
    EXPECT_TRUE(holdsNoLineBreak(text)) << kind << ": " << text;

  const std::vector<std::string> identity = fields(byKind[1]);
  ASSERT_EQ(identity.size(), 21u) << byKind[1];
  EXPECT_EQ(identity[1], "张 三 丰");
  EXPECT_EQ(identity[6].rfind("北京  1 2", 0), 0u) << identity[6];
  EXPECT_EQ(identity[5], "110101199001011234");
  EXPECT_EQ(identity[20], c.managedKey());

  const std::vector<std::string> card = fields(byKind[2]);
  ASSERT_EQ(card.size(), 12u) << byKind[2];
  EXPECT_EQ(card[3], "DEV  01");
  EXPECT_EQ(card[11], c.managedKey());

  // A signal change reports the controller's own fields as they are.
  EXPECT_EQ(byKind[11], "1|0|2024  0|9|" + c.managedKey());
  EXPECT_EQ(s.call(1, ""), kOk);
}

// Hosts that build the address from text fields leave blanks around it.
TEST(HostileInput, ADeviceAddressWithBlanksAroundItIsReached) {
  site::Site s;
  ASSERT_TRUE(s.loaded());
  ASSERT_EQ(s.call(0, ""), kOk);
  tavoksim::SimLoop loop;
  tavoksim::SimControllerOptions options = controllerAt(s.port(), 0x7F003104, Transport::Udp);
  options.listenAdmin = true;
  SimController controller(options, &loop);
  tavoksim::SearchIdentity identity;
  identity.ip = options.localAddress;
  tavoksim::AdminResponder responder(controller, identity);
  ASSERT_TRUE(controller.open());
  const std::string address = tavoksim::addressText(options.localAddress);
  for (const std::string& given : {address + " ", " " + address, "\t" + address + ":65534  "}) {
    const std::string clock = s.call(15, "1|" + given);
    EXPECT_EQ(clock.rfind("OK-ACKOK-Success-20", 0), 0u) << "[" << given << "] " << clock;
  }
  EXPECT_EQ(s.call(15, "1|" + address + "x "), "FAILED-NONE-Bad device address");
  controller.close();
  EXPECT_EQ(s.call(1, ""), kOk);
}

}  // namespace
