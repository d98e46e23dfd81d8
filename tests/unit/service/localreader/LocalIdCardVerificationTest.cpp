// The reduced chain of the local reader as one table: fakes for the lists,
// the counts and manual entry with automatic exit, a fixed clock for the
// time windows, and spies on the sound and the storage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/localreader/LocalIdCardVerification.h"
#include "unit/service/verify/ChainFakes.h"
#include "utility/parsing/IdCardInfo.h"
#include "utility/parsing/MsgRecord.h"

using namespace tavok;

namespace {

// 2024-01-01 12:00:00 UTC: 20:00 at UTC+8.
constexpr int64_t kEveningUtc8 = 1704110400;
int64_t fixedNow() { return kEveningUtc8; }

using chainfakes::FakePorts;

struct Row {
  const char* name;
  const char* infoText = "reader";  // "entry ..." and "exit ..." give a direction
  std::string number = "110101199001011234";
  int serverVerify = 0, timezoneVerify = 0;
  bool black = false, white = false;
  bool restrictWindows = false;  // both windows 08:00-18:00; now is 20:00
  int limitInTimes = 0, limitOutTotal = 0;
  bool limitsPass = true;
  int manualInAllowOut = 0;
  bool manualIn = false;
  int soundOn = 1;
  // Expected.
  std::string result;
  std::vector<std::string> sounds = {};
  int listCalls = 0;
  std::vector<std::string> limitCalls = {};
};

class LocalIdCardVerificationTable : public chainfakes::ChainTable {
 protected:
  LocalIdCardVerificationTable() : ChainTable(fixedNow) {}
  void SetUp() override {
    ChainTable::SetUp();
    auto& s = service;
    s.commonKeyIn = "entry";
    s.commonKeyOut = "exit";
    s.commonLimitInTime = 60;
  }
  LocalIdCardVerification localIdCard() {
    return LocalIdCardVerification(service, settings, ports, store, options);
  }
};

TEST_F(LocalIdCardVerificationTable, EachRowDecidesTheResultAndTheSoundAndIsStored) {
  const std::vector<Row> rows = {
      {.name = "masks 0: nothing checked", .result = "无"},
      {.name = "server-verify 3, on no list",
       .serverVerify = 3,
       .result = "未知;",
       .sounds = {"unknown.wav"},
       .listCalls = 1},
      {.name = "black with timezone-verify 3: no window check, the counts still asked",
       .infoText = "entry A",
       .serverVerify = 3,
       .timezoneVerify = 3,
       .black = true,
       .restrictWindows = true,
       .limitInTimes = 2,
       .result = "黑名单;",
       .sounds = {"black.wav"},
       .listCalls = 1,
       .limitCalls = {"1/60/2/0"}},
      {.name = "white with the entry limit reached keeps the normal wave",
       .infoText = "entry A",
       .serverVerify = 3,
       .white = true,
       .limitInTimes = 2,
       .limitsPass = false,
       .result = "正常;次数限制;",
       .sounds = {"normal.wav"},
       .listCalls = 1,
       .limitCalls = {"1/60/2/0"}},
      {.name = "unknown with the exit total reached",
       .infoText = "exit B",
       .serverVerify = 3,
       .limitOutTotal = 9,
       .limitsPass = false,
       .result = "未知;次数限制;",
       .sounds = {"unknown.wav"},
       .listCalls = 1,
       .limitCalls = {"2/0/0/9"}},
      {.name = "white outside the windows",
       .infoText = "entry A",
       .serverVerify = 1,
       .timezoneVerify = 1,
       .white = true,
       .restrictWindows = true,
       .result = "正常;时段错误;",
       .sounds = {"badtime.wav"},
       .listCalls = 1},
      {.name = "windows restrict only 18-character numbers",
       .infoText = "entry A",
       .number = "E12345678",
       .timezoneVerify = 1,
       .restrictWindows = true,
       .result = "无"},
      {.name = "no key word, mask 1: lists and windows left out",
       .serverVerify = 1,
       .timezoneVerify = 1,
       .restrictWindows = true,
       .result = "无"},
      {.name = "no key word, mask 2: lists and windows left out",
       .serverVerify = 2,
       .timezoneVerify = 2,
       .restrictWindows = true,
       .result = "无"},
      {.name = "no key word, mask 3: lists and windows run",
       .serverVerify = 3,
       .timezoneVerify = 3,
       .white = true,
       .restrictWindows = true,
       .result = "正常;时段错误;",
       .sounds = {"badtime.wav"},
       .listCalls = 1},
      {.name = "no key word: no count limit applies",
       .limitInTimes = 2,
       .limitOutTotal = 2,
       .limitsPass = false,
       .result = "无"},
      {.name = "exit after a manual entry",
       .infoText = "exit B",
       .serverVerify = 3,
       .manualInAllowOut = 1,
       .manualIn = true,
       .result = "未知;人工放入自动放出;",
       .sounds = {"normal.wav"},
       .listCalls = 1},
      {.name = "manual entry asked on exit only",
       .infoText = "entry A",
       .manualInAllowOut = 1,
       .manualIn = true,
       .result = "无"},
      {.name = "enable-service-sound 0 plays nothing",
       .serverVerify = 3,
       .soundOn = 0,
       .result = "未知;",
       .listCalls = 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ports = FakePorts{};
    ports.black = row.black;
    ports.white = row.white;
    ports.limitsPass = row.limitsPass;
    ports.manualIn = row.manualIn;
    store.stored.clear();
    auto& s = service;
    s.commonServerVerify = row.serverVerify;
    s.commonTimezoneVerify = row.timezoneVerify;
    s.commonLimitInTimes = row.limitInTimes;
    s.commonLimitOutTotaltimes = row.limitOutTotal;
    s.commonManualinAllowout = row.manualInAllowOut;
    settings = ChainSettings{};
    settings.enableServiceSound = row.soundOn;
    if (row.restrictWindows) settings.windows = {8 * 3600, 18 * 3600, 8 * 3600, 18 * 3600};

    IdCardInfo card;
    card.number = row.number;
    card.name = "张三";
    EXPECT_EQ(localIdCard().verify(&card, row.infoText, ".\\id.bmp"), 0);

    ASSERT_EQ(store.stored.size(), 1u);
    const MsgRecord& record = store.stored[0];
    EXPECT_EQ(record.result, row.result);
    EXPECT_EQ(record.cardNo, row.number);
    EXPECT_EQ(record.name, "张三");
    EXPECT_EQ(record.info, std::string(row.infoText) + "-" + row.infoText);
    EXPECT_EQ(record.doorAction, "");
    EXPECT_EQ(ports.sounds, row.sounds);
    EXPECT_EQ(ports.listCalls, row.listCalls);
    EXPECT_EQ(ports.limitCalls, row.limitCalls);
    // The white check, when asked, gets the empty peer 0.0.0.0:0.
    for (const std::string& peer : ports.peers) EXPECT_EQ(peer, "0:0/udp");
    EXPECT_TRUE(ports.doors.empty()) << "a local read opens no door";
  }
}

TEST_F(LocalIdCardVerificationTable, ANullCardIsRefusedAndNothingStored) {
  EXPECT_EQ(localIdCard().verify(nullptr, "reader", ".\\id.bmp"), -1);
  EXPECT_TRUE(store.stored.empty());
}

}  // namespace
