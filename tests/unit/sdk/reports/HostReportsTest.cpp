#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/reports/HostCallbacks.h"
#include "sdk/reports/HostReports.h"
#include "service/messages/ParsedRecord.h"
#include "support/TempFolder.h"
#include "utility/config/Config.h"
#include "utility/config/ProcessSettings.h"
#include "utility/log/RunLog.h"
#include "utility/parsing/ReportParser.h"
#include "utility/text/PathHelpers.h"

using namespace tavok;

namespace {

struct Call {
  int kind;
  std::string text;
};
std::mutex gMutex;
std::vector<Call> gCalls;
// What the recording callback answers; tests set it to see whether a report passes the host's
// value on.
int gReturn = 0;

int recordingCallback(int kind, const char* text) {
  std::lock_guard<std::mutex> lock(gMutex);
  gCalls.push_back({kind, text});
  return gReturn;
}

// Builds an 8-byte header and the payload. The payload length is big-endian in bytes 2 and 3, so
// 600 (0x0258) is stored as 02 58. The flag fills bytes 4 to 7, low byte first: {1, 0, 0, 0} is
// printed as 0000000001. Callers pass size() - 1 as the length, to leave out the extra zero.
std::vector<uint8_t> frame(uint8_t type, std::vector<uint8_t> flag, const std::string& payload) {
  std::vector<uint8_t> f(8 + payload.size() + 1, 0);
  f[0] = 0xC8;
  f[1] = type;
  f[2] = uint8_t(payload.size() >> 8);
  f[3] = uint8_t(payload.size());
  for (std::size_t i = 0; i < 4 && i < flag.size(); ++i) f[4 + i] = flag[i];
  std::memcpy(f.data() + 8, payload.data(), payload.size());
  // The last byte stays 0: every caller's buffer has one behind the message.
  return f;
}

ACE_INET_Addr sender() { return ACE_INET_Addr(static_cast<u_short>(5000), "127.0.0.2"); }

// The host-program folder is a temporary one, with or without forcing.
class HostReports : public ::testing::Test {
 protected:
  void SetUp() override {
    setProgramFolder(ProgramFolder(host_.path()));
    setForced(false);
    setHostCallback(CallbackSlot::Cdecl, recordingCallback);
    gCalls.clear();
    gReturn = 0;
  }
  void TearDown() override {
    for (CallbackSlot s : {CallbackSlot::Cdecl, CallbackSlot::Stdcall, CallbackSlot::Fastcall})
      setHostCallback(s, nullptr);
    setProgramFolder(ProgramFolder::ofHostProgram());
  }
  void setForced(bool forced) {
    TempFolder::write(host_.file("config.ini"), std::string("[options]\nforce-callback-return0=") +
                                                    (forced ? "1" : "0") + "\n");
    loadTime_ = readLoadTimeSettings();
  }
  TempFolder host_;
  LoadTimeSettings loadTime_;
  const ReportParser parser_{ParseSettings{}};
};

// Sixteen fields. The ninth, 门A, is in none of the expected texts; the last is the record's own
// flag, printed just before the peer address.
const std::string kCardText = "12345678|F1|DEV01|0|2024-05-06 07:08:09|1|2|1|门A|1|0|ABCD|x|||1";

// type is the number in the frame, kind the one the callback gets, and they differ: type 1 arrives
// as kind 3 and type 3 as kind 1.
struct TextCase {
  const char* name;
  uint8_t type;
  std::vector<uint8_t> flag;
  std::string payload;
  int kind;
  std::string text;
};

TEST_F(HostReports, RecordReportsCarryTheirKindsText) {
  const std::vector<TextCase> cases = {
      {"card",
       2,
       {1, 0, 0, 0},
       kCardText,
       2,
       "0000000001|12345678|F1|DEV01|0|2024-05-06 07:08:09|1|2|1||1|127.0.0.2:5000"},
      // The frame flag is unsigned, the record's own flag is printed signed.
      {"event",
       1,
       {0xFF, 0xFF, 0xFF, 0xFF},
       "0|F1|DEV01|5|2024-05-06 07:08:09|1|1|2|门A|2|7||x|||4294967295",
       3,
       "4294967295|0|F1|DEV01|5|2024-05-06 07:08:09|1|1|2||-1|127.0.0.2:5000"},
      // Text-form identity record: field 11 is empty.
      {"identity",
       3,
       {2, 0, 0, 0},
       "110101199001011234|F1|DEV02|0|2024-05-06 07:08:09|2|1|1",
       1,
       "0000000002|||||110101199001011234||||||F1|DEV02|0|2024-05-06 07:08:09|2|1|1||0|"
       "127.0.0.2:5000"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    gCalls.clear();
    std::vector<uint8_t> f = frame(c.type, c.flag, c.payload);
    EXPECT_EQ(reportRecord(loadTime_, sender(), f.data(), int(f.size() - 1), 0, parser_), 0);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].kind, c.kind);
    EXPECT_EQ(gCalls[0].text, c.text);
  }
}

TEST_F(HostReports, SyncReportsCarryThePayloadOrTheCardSwipeRecord) {
  const std::string beat(600, 'h');
  const std::vector<TextCase> cases = {
      {"signal", 6, {0, 0, 0, 0}, "1|0|2024", 11, "1|0|2024|127.0.0.3:6000"},
      {"heartbeat cut at 500", 4, {0, 0, 0, 0}, beat, 12, beat.substr(0, 500) + "|127.0.0.3:6000"},
      {"application cut at a zero byte",
       5,
       {0, 0, 0, 0},
       std::string("rawId=1\0tail", 12),
       13,
       "rawId=1|127.0.0.3:6000"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    gCalls.clear();
    std::vector<uint8_t> f = frame(c.type, c.flag, c.payload);
    reportSyncMessage(loadTime_, c.type, f.data(), int(f.size() - 1), "127.0.0.3:6000", true, 0,
                      parser_);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].kind, c.kind);
    EXPECT_EQ(gCalls[0].text, c.text);
  }

  gCalls.clear();
  const std::string swipe = kCardText;
  reportSyncMessage(loadTime_, 0, reinterpret_cast<const uint8_t*>(swipe.c_str()),
                    int(swipe.size()), "127.0.0.3:6000", false, 0, parser_);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].kind, 14);
  EXPECT_EQ(
      gCalls[0].text,
      "0000000000|||||12345678||||||F1|DEV01|0|2024-05-06 07:08:09|1|2|1|1|0||1|127.0.0.3:6000");

  // A text that does not parse is still reported; a null peer leaves "|".
  gCalls.clear();
  const std::string junk = "|||";
  reportSyncMessage(loadTime_, 0, reinterpret_cast<const uint8_t*>(junk.c_str()), 3, nullptr, true,
                    0, parser_);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].text, "0000000000|||||||||||||||||||||0|");
}

TEST_F(HostReports, ResultsFollowTheLastSlotUnlessForced) {
  std::vector<uint8_t> card = frame(2, {1, 0, 0, 0}, kCardText);
  std::vector<uint8_t> beat = frame(4, {0, 0, 0, 0}, "b");
  const int cardLength = int(card.size() - 1), beatLength = int(beat.size() - 1);
  gReturn = 7;
  EXPECT_EQ(reportRecord(loadTime_, sender(), card.data(), cardLength, 0, parser_), 7);
  EXPECT_EQ(reportSyncMessage(loadTime_, 4, beat.data(), beatLength, "p", false, 0, parser_), 7);
  // Type 7 and unknown sync types make no call.
  gCalls.clear();
  std::vector<uint8_t> op = frame(7, {1, 0, 0, 0}, kCardText);
  EXPECT_EQ(reportRecord(loadTime_, sender(), op.data(), int(op.size() - 1), 0, parser_), 0);
  EXPECT_EQ(reportSyncMessage(loadTime_, 8, beat.data(), beatLength, "p", false, 0, parser_), -1);
  EXPECT_TRUE(gCalls.empty());
  // No slot filled.
  setHostCallback(CallbackSlot::Cdecl, nullptr);
  EXPECT_EQ(reportRecord(loadTime_, sender(), card.data(), cardLength, 0, parser_), 0);
  EXPECT_EQ(reportSyncMessage(loadTime_, 4, beat.data(), beatLength, "p", false, 0, parser_), -1);

  setForced(true);
  EXPECT_EQ(reportSyncMessage(loadTime_, 4, beat.data(), beatLength, "p", false, 0, parser_), 0);
  setHostCallback(CallbackSlot::Fastcall, recordingCallback);
  EXPECT_EQ(reportRecord(loadTime_, sender(), card.data(), cardLength, 0, parser_), 0);
  EXPECT_EQ(reportSyncMessage(loadTime_, 8, beat.data(), beatLength, "p", false, 0, parser_), 0);
  EXPECT_EQ(gCalls.size(), 1u);
}

TEST_F(HostReports, NoHookReadsPastTheLengthItIsGiven) {
  // Header says 30 payload bytes; only 12 arrived. Exactly 20 bytes on the
  // heap, so a read past them is caught by the address checker.
  std::vector<uint8_t> f = frame(2, {1, 0, 0, 0}, std::string(30, '9'));
  auto bytes = std::make_unique<uint8_t[]>(20);
  std::memcpy(bytes.get(), f.data(), 20);
  reportRecord(loadTime_, sender(), bytes.get(), 20, 0, parser_);
  bytes[1] = 4;
  reportSyncMessage(loadTime_, 4, bytes.get(), 20, "p", true, 0, parser_);
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_EQ(gCalls[0].text, "0000000001|9999999999|||||||||0|127.0.0.2:5000");
  EXPECT_EQ(gCalls[1].text, "999999999999|p");
  // Shorter than a header: nothing to report from a record, an empty sync text.
  gCalls.clear();
  EXPECT_EQ(reportRecord(loadTime_, sender(), bytes.get(), 5, 0, parser_), 0);
  reportSyncMessage(loadTime_, 4, bytes.get(), 5, "p", true, 0, parser_);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].text, "|p");
}

// The processor's parse stands in for the report's own only when the report
// would have parsed the same bytes for the same sender; either way the
// log gets the parse's summary line once more at the report.
TEST_F(HostReports, TheProcessorsParseIsUsedOnlyWhenItParsedTheSameBytes) {
  const std::string logPath = host_.file("run.txt");
  {
    std::lock_guard<std::mutex> lock(logMutex());
    ASSERT_EQ(openLogFile(logPath), 0);
  }
  auto count = [&](const std::string& text) {
    const std::string log = TempFolder::read(logPath);
    int n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  auto summaries = [&] { return count("消息解析结果："); };
  const std::vector<uint8_t> f = frame(2, {1, 0, 0, 0}, kCardText);
  const char* payload = reinterpret_cast<const char*>(f.data() + 8);
  const std::string peer = "127.0.0.2:5000";
  struct Case {
    const char* name;
    std::string sender;
    std::size_t length;
    bool isHttp;
    bool shared;
  };
  const Case cases[] = {
      {"same", peer, kCardText.size(), false, true},
      {"other sender", "127.0.0.9:1", kCardText.size(), false, false},
      {"other length", peer, kCardText.size() - 1, false, false},
      {"web", peer, kCardText.size(), true, false},
  };
  // The processor's user table: a parse of the report's own reads it too.
  const UserLookupFn users = [](const std::string&, int field) {
    return field == 0 ? std::string("TABLENAME") : std::string();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedRecord parsed(parser_, payload, c.length, c.sender, c.isHttp, users);
    parsed.record().cardNo = "SHARED";
    const int before = summaries();
    const int named = count("姓名=TABLENAME");
    gCalls.clear();
    reportRecord(loadTime_, sender(), f.data(), int(f.size() - 1), 0, parser_, &parsed);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].text.find("|SHARED|") != std::string::npos, c.shared) << gCalls[0].text;
    EXPECT_EQ(summaries(), before + 1);
    EXPECT_EQ(count("姓名=TABLENAME"), named + 1) << "the report's parse reads the user table";
  }

  // A card-swipe text: the whole message, the peer text as given.
  const std::string swipePeer = "127.0.0.3:6000";
  ParsedRecord swipe(parser_, kCardText.c_str(), kCardText.size(), swipePeer, false, users);
  swipe.record().cardNo = "SHARED";
  gCalls.clear();
  reportSyncMessage(loadTime_, 0, reinterpret_cast<const uint8_t*>(kCardText.c_str()),
                    int(kCardText.size()), swipePeer.c_str(), false, 0, parser_, &swipe);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_NE(gCalls[0].text.find("|SHARED|"), std::string::npos) << gCalls[0].text;
  std::lock_guard<std::mutex> lock(logMutex());
  closeLogFile();
}

}  // namespace
