// The main road as a host sees it: simulated controllers send every kind of
// message, the host's callback receives the exact report texts and the
// controllers the exact answer bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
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
using tavoksim::SimControllerOptions;
using tavoksim::Transport;

using site::controllerAt;
using site::kOk;

// A service answer: sixteen 0x55, twelve 0xFF, command, status 0, length,
// data, 8-bit sum of command to data.
Bytes answer(uint8_t command, const Bytes& data) {
  // The offsets the tests index by follow from this layout: command at 28, status at 29, length at
  // 30 and 31 with the high byte first, data from 32, sum last. A frame is 33 bytes plus its data,
  // so 37 for a four-byte flag and 40 for the seven-byte time.
  Bytes f(16, 0x55);
  f.insert(f.end(), 12, 0xFF);
  f.push_back(command);
  f.push_back(0);
  f.push_back(uint8_t(data.size() >> 8));
  f.push_back(uint8_t(data.size()));
  f.insert(f.end(), data.begin(), data.end());
  uint8_t sum = 0;
  // Starting at 28 leaves the 0x55 and 0xFF lead-in out of the sum, and the cast keeps it modulo
  // 256. For command 0x44 with flag 7: 0x44 + 0 + 0 + 4 + 7 = 0x4F.
  for (std::size_t i = 28; i < f.size(); ++i) sum = uint8_t(sum + f[i]);
  f.push_back(sum);
  return f;
}
// Low byte first, unlike the length field in answer(): 0x01020304 becomes 04 03 02 01.
Bytes flagBytes(uint32_t flag) {
  return {uint8_t(flag), uint8_t(flag >> 8), uint8_t(flag >> 16), uint8_t(flag >> 24)};
}

// Takes the list, not the controller, so that it can run inside waitFor predicates, which are
// handed the list.
std::size_t frameCount(const std::vector<tavoksim::Received>& received) {
  return std::count_if(received.begin(), received.end(),
                       [](const auto& r) { return r.kind == ReceivedKind::CommandFrame; });
}

// Keeps the raw bytes instead of the decoded frame, so a test can compare lead-in, length and sum
// as well.
std::vector<Bytes> commandFrames(const SimController& c) {
  std::vector<Bytes> out;
  for (const auto& r : c.received())
    if (r.kind == ReceivedKind::CommandFrame) out.push_back(r.bytes);
  return out;
}

std::string runLog(const site::Site& s) { return s.runLog(); }

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int countOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

std::vector<std::string> dumpNames(const site::Site& s) { return s.dumpNames(); }

// One worker keeps the messages of one controller in order, so a time
// request answered after a message means the message was handled.
site::Config oneWorker() { return {{"net", {{"thread-cnt", "1"}}}}; }

// Sends a time request behind the messages sent so far and waits until
// `frames` answer frames (its own 0x26 the last) have arrived, then a
// moment more so a surplus answer would show.
bool sendAndSettle(SimController& c, std::size_t frames = 1) {
  if (!c.sendDeviceFrame(DeviceFrameKind::TimeRequest, 0, "settle")) return false;
  // The count covers all frames since the controller was opened, not just those after this call,
  // so `frames` must include earlier answers. The pause below also runs after a timeout.
  const bool arrived =
      c.waitFor([&](const auto& received) { return frameCount(received) >= frames; }, 5s);
  std::this_thread::sleep_for(50ms);
  return arrived;
}

const std::string kCard = "12345678|F1|DEV01|0|2024-05-06 07:08:09|1|2|1|门A|1|0||x|||1";

// One message and its expected outcome. Without a frameType the flag is not sent, because the
// swipe text carries its own as the last field. Without an answerCommand only the settling time
// may come back.
struct Row {
  const char* name;
  Transport transport;
  std::optional<uint8_t> frameType;  // none: the payload is a card-swipe text
  uint32_t flag;
  std::string payload;
  int reportKind;            // 0: no report
  std::string reportPrefix;  // the report text before "|<sender>"
  std::optional<uint8_t> answerCommand;
  Bytes answerData;  // checked whole unless the answer is the time
};

TEST(Processing, EachKindIsReportedAndAnsweredExactly) {
  site::Site s(oneWorker());
  ASSERT_TRUE(s.loaded());
  ASSERT_EQ(s.call(0, ""), kOk);
  const std::string idText = "110101199001011234|F1|DEV02|0|2024-05-06 07:08:09|2|1|1";
  const std::string beat = "s1|a|b|c|d|DEV03";
  // The flag in the frame header opens the report as ten unsigned digits: 0x01020304 gives
  // 0016909060 and 0xFFFFFFFF gives 4294967295. The record's own flag at the end of the text is
  // printed signed, so 4294967295 comes out as -1 in the event row. The two signal changes differ
  // only in the year: 2014 draws a time answer, 2024 none.
  const std::vector<Row> rows = {
      {"event", Transport::Tcp, 1, 7,
       "0|F1|DEV01|5|2024-05-06 07:08:09|1|1|2|门A|2|7||x|||4294967295", 3,
       "0000000007|0|F1|DEV01|5|2024-05-06 07:08:09|1|1|2||-1", 0x44, flagBytes(7)},
      {"card", Transport::Udp, 2, 0x01020304, kCard, 2,
       "0016909060|12345678|F1|DEV01|0|2024-05-06 07:08:09|1|2|1||1", 0x44, flagBytes(0x01020304)},
      {"identity", Transport::Tcp, 3, 0xFFFFFFFF, idText, 1,
       "4294967295|||||110101199001011234||||||F1|DEV02|0|2024-05-06 07:08:09|2|1|1||0", 0x44,
       flagBytes(0xFFFFFFFF)},
      {"heartbeat", Transport::Udp, 4, 0, beat, 12, beat, 0x70, {}},
      {"device application", Transport::Tcp, 5, 0, "mac=1;rawId=1", 13, "mac=1;rawId=1", {}, {}},
      {"signal change, old clock", Transport::Udp, 6, 0, "1|0|2014", 11, "1|0|2014", 0x26, {}},
      {"signal change", Transport::Tcp, 6, 0, "1|0|2024", 11, "1|0|2024", {}, {}},
      {"operation log", Transport::Tcp, 7, 9, "39|F1|DEV01|0|t|1|1|1|门A|3|0||x|||9", 0, "", 0x44,
       flagBytes(9)},
      {"rights request", Transport::Udp, 8, 3, "DEV01", 0, "", {}, {}},
      {"rights result", Transport::Tcp, 9, 3, "DEV01|1", 0, "", {}, {}},
      {"time request", Transport::Udp, 10, 0, "2000-01-01 00:00:00", 0, "", 0x26, {}},
      {"card swipe", Transport::Tcp, std::nullopt, 0, "87654321|F1|DEV05|0|t|1|2|1|门B|1|0||x|||42",
       14, "0000000000|||||87654321||||||F1|DEV05|0|t|1|2|1|1|0||42", 0x4A, flagBytes(42)},
  };
  uint32_t address = 0x7F000A01;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The previous row has settled by now, so clearing here leaves only this row's reports to
    // count.
    s.reports().clear();
    SimController c(controllerAt(s.port(), address++, row.transport));
    ASSERT_TRUE(c.open());
    const bool sent = row.frameType
                          ? c.sendDeviceFrame(*row.frameType, row.flag,
                                              Bytes(row.payload.begin(), row.payload.end()))
                          : c.sendCardSwipe(row.payload);
    ASSERT_TRUE(sent);
    // Two frames when the message has its own answer, otherwise just the settling time. For the
    // time request both are 0x26.
    ASSERT_TRUE(sendAndSettle(c, row.answerCommand ? 2 : 1));

    // Read without a further wait: with one worker, the settling answer shows that the message
    // before it was handled.
    std::vector<site::Report> reports = s.reports().all();
    if (row.reportKind == 0) {
      EXPECT_TRUE(reports.empty());
    } else {
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0].kind, row.reportKind);
      EXPECT_EQ(reports[0].text, row.reportPrefix + "|" + c.managedKey());
    }
    std::vector<Bytes> frames = commandFrames(c);
    ASSERT_EQ(frames.size(), row.answerCommand ? 2u : 1u) << "the answer, then the settling time";
    if (!row.answerCommand) continue;
    const Bytes& got = frames[0];
    // The clock value cannot be known beforehand, so the expected frame is rebuilt around the
    // seven received data bytes. This checks lead-in, status, length and sum, but not the time
    // itself.
    if (*row.answerCommand == 0x26) {
      ASSERT_EQ(got.size(), 40u);
      Bytes expected = answer(0x26, Bytes(got.begin() + 32, got.begin() + 39));
      EXPECT_EQ(got, expected);
      continue;
    }
    Bytes expected = answer(*row.answerCommand, row.answerData);
    // The number takes the place of the last two 0xFF bytes. Copying it over leaves the sum valid,
    // since that starts at 28; the size check first keeps both indexes in range.
    if (*row.answerCommand == 0x4A) {  // the record acknowledgement takes a sequence number
      ASSERT_EQ(got.size(), expected.size());
      expected[26] = got[26];
      expected[27] = got[27];
    }
    EXPECT_EQ(got, expected);
  }
  EXPECT_EQ(s.call(1, ""), kOk);
}

TEST(Processing, BrokenMessagesAreRefusedAndNeverReachTheHost) {
  site::Site s(oneWorker());
  ASSERT_TRUE(s.loaded());
  ASSERT_EQ(s.call(0, ""), kOk);
  SimController tcp(controllerAt(s.port(), 0x7F000B01, Transport::Tcp));
  SimController udp(controllerAt(s.port(), 0x7F000B02, Transport::Udp));
  ASSERT_TRUE(tcp.open());
  ASSERT_TRUE(udp.open());
  // Behind their length prefixes: shorter than a header, and a header that
  // announces 30 payload bytes with 12 behind it.
  ASSERT_TRUE(tcp.sendRaw({0, 0, 0, 5, 0xC8, 0x02, 0x00, 0x00, 0x00}));
  // The prefix of 20 is right (8 header bytes and 12 of payload); only the inner length of 30 is
  // wrong. The stream therefore stays in step, and the time request sent later on this connection
  // can still be answered.
  Bytes wrong = {0, 0, 0, 20, 0xC8, 0x02, 0x00, 30, 1, 0, 0, 0};
  wrong.insert(wrong.end(), 12, '1');
  ASSERT_TRUE(tcp.sendRaw(wrong));
  ASSERT_TRUE(udp.sendDeviceFrame(11, 5, Bytes{'x', 'y'}));  // a kind that does not exist
  ASSERT_TRUE(udp.sendRaw({0x01, 0x02, 0x03, 'a', 'b', 'c', 'd', 'e', 'f'}));  // not text
  ASSERT_TRUE(sendAndSettle(tcp));
  ASSERT_TRUE(sendAndSettle(udp));

  EXPECT_TRUE(s.reports().all().empty());
  EXPECT_EQ(commandFrames(tcp).size(), 1u) << "only the settling time";
  EXPECT_EQ(commandFrames(udp).size(), 1u);
  // The two TCP messages are dumped as invalid and kind 11 as unknown. The datagram that is not
  // text adds to neither count and shows up only as the unparsable message in the log.
  std::vector<std::string> names = dumpNames(s);
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& n) {
                            return n.find("-bad(invalid).bin") != std::string::npos;
                          }),
            2);
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& n) {
                            return n.find("-bad(unknown).bin") != std::string::npos;
                          }),
            1);
  const std::string log = runLog(s);
  EXPECT_EQ(countOf(log, "-------------------------非法消息--------------------------"), 2);
  EXPECT_EQ(countOf(log, "非法数据包，长度=5，数据="), 1);
  EXPECT_EQ(countOf(log, "非法数据包，长度=20，数据="), 1);
  EXPECT_EQ(countOf(log, "-------------------------未知上报--------------------------"), 1);
  EXPECT_EQ(countOf(log, "网络通信：无法解析消息"), 1);
  EXPECT_EQ(s.call(1, ""), kOk);
}

// With three workers the order of handling is open, so everything below compares collections and
// never positions.
TEST(Processing, ManyControllersEachRecordReportedAndAcknowledgedOnce) {
  site::Site s({{"net", {{"thread-cnt", "3"}}}});
  ASSERT_TRUE(s.loaded());
  ASSERT_EQ(s.call(0, ""), kOk);
  constexpr int kControllers = 8, kRecords = 50;
  std::vector<std::unique_ptr<SimController>> fleet;
  for (int i = 0; i < kControllers; ++i) {
    fleet.push_back(std::make_unique<SimController>(
        controllerAt(s.port(), 0x7F000C01 + i, i % 2 ? Transport::Udp : Transport::Tcp)));
    ASSERT_TRUE(fleet.back()->open());
  }
  // Controllers take turns within each record number, so their messages mix. The flag i * 1000 + n
  // is unique because kRecords stays below 1000: controller 3, record 7 has flag 3007 and card
  // 10003007.
  for (int n = 0; n < kRecords; ++n)
    for (int i = 0; i < kControllers; ++i)
      ASSERT_TRUE(
          fleet[i]->sendDeviceFrame(DeviceFrameKind::CardRecord, uint32_t(i * 1000 + n),
                                    "1000" + std::to_string(i * 1000 + n) + "|F|D|0|t|1|1|1|d"));
  for (auto& c : fleet)
    EXPECT_TRUE(
        c->waitFor([&](const auto& received) { return frameCount(received) >= kRecords; }, 20s));
  // Reports get a wait of their own; the acknowledgements alone are not taken as proof that the
  // callback has run.
  ASSERT_TRUE(
      s.reports().waitFor([&](const auto& r) { return r.size() >= kControllers * kRecords; }, 20s));

  for (int i = 0; i < kControllers; ++i) {
    // A multiset, because a plain set would hide a record acknowledged twice.
    std::multiset<uint32_t> acknowledged;
    for (const Bytes& f : commandFrames(*fleet[i])) {
      // 37 bytes means exactly four data bytes, so the indexes up to 35 below are in range. The
      // flag is put together low byte first, the reverse of flagBytes().
      ASSERT_EQ(f.size(), 37u);
      EXPECT_EQ(f[28], 0x44);
      acknowledged.insert(uint32_t(f[32]) | uint32_t(f[33]) << 8 | uint32_t(f[34]) << 16 |
                          uint32_t(f[35]) << 24);
    }
    std::multiset<uint32_t> expected;
    for (int n = 0; n < kRecords; ++n) expected.insert(uint32_t(i * 1000 + n));
    EXPECT_EQ(acknowledged, expected) << "controller " << i;
  }
  std::map<std::string, int> seen;
  for (const auto& r : s.reports().all()) {
    EXPECT_EQ(r.kind, 2);
    ++seen[r.text];
  }
  // Each text holds its own flag and sender, so 8 * 50 records must give 400 different texts. This
  // has to come before the lookups below, as seen[text] adds an entry for a text it does not find.
  EXPECT_EQ(seen.size(), std::size_t(kControllers * kRecords));
  for (int i = 0; i < kControllers; ++i)
    for (int n = 0; n < kRecords; n += 7) {
      char flag[16];
      std::snprintf(flag, sizeof flag, "%010u", unsigned(i * 1000 + n));
      // The short payload ends after the door name, which the report leaves empty, and the missing
      // record flag is reported as 0. Every seventh record is checked, from 0 to 49, which makes
      // eight for each controller.
      const std::string text = std::string(flag) + "|1000" + std::to_string(i * 1000 + n) +
                               "|F|D|0|t|1|1|1||0|" + fleet[i]->managedKey();
      EXPECT_EQ(seen[text], 1) << text;
    }
  EXPECT_EQ(s.call(1, ""), kOk);
}

}  // namespace
