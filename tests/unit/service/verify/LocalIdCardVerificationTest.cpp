// The reduced chain of the local reader as one table: fakes for the lists,
// the counts and manual entry with automatic exit, a fixed clock for the
// time windows, and spies on the sound and the storage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/messages/MessageServices.h"
#include "service/services.h"
#include "service/verify/ChainPorts.h"
#include "service/verify/ChainSettings.h"
#include "service/verify/CheckClock.h"
#include "utility/parsing/IdCardInfo.h"
#include "utility/parsing/MsgRecord.h"

using namespace tavok;

namespace {

// 2024-01-01 12:00:00 UTC: 20:00 at UTC+8.
constexpr int64_t kEveningUtc8 = 1704110400;
// Replaces the system clock: read at UTC+8 the hour is two hours past the end of the 18:00
// windows, so a row that restricts them gets the same verdict whenever the test runs.
int64_t fixedNow() { return kEveningUtc8; }

// The flags are the answers a row wants the chain to get, and the counter and vectors note what it
// asked. Comparing the notes shows that a step was left out, which the result text alone could not
// tell from a step that found nothing.
struct FakePorts final : ChainPorts {
  bool black = false;
  bool white = false;
  bool limitsPass = true;
  bool manualIn = false;
  int listCalls = 0;
  std::vector<std::string> limitCalls;
  std::vector<std::string> peers;
  std::vector<std::string> sounds;

  bool isBlack(BizHandler&, const MsgRecord&) override {
    // Counts the black-list question only; white-list questions are noted in peers. A count of 1
    // thus means that the list step ran once.
    ++listCalls;
    return black;
  }
  bool isWhite(BizHandler&, MsgRecord&, const ACE_INET_Addr& peer, bool isUdp) override {
    peers.push_back(std::to_string(peer.get_ip_address()) + ":" +
                    std::to_string(peer.get_port_number()) + (isUdp ? "/udp" : "/tcp"));
    return white;
  }
  // The row check expects the name read from the card in the stored record, so this text must not
  // replace it.
  std::string fillFromUserTable(BizHandler&, MsgRecord&) override { return "person"; }
  bool checkPassLimits(BizHandler&, const MsgRecord&, int window, int perCard, int total,
                       const std::string& direction) override {
    // Written as direction/window/per card/total: "1/60/2/0" is an entry with a window of 60, at
    // most 2 per card and no total limit.
    limitCalls.push_back(direction + "/" + std::to_string(window) + "/" + std::to_string(perCard) +
                         "/" + std::to_string(total));
    return limitsPass;
  }
  bool checkManualInAutoOut(BizHandler&, const MsgRecord&) override { return manualIn; }
  void openDoor(const ACE_INET_Addr&, uint8_t, int32_t, int, int, int) override {
    // ADD_FAILURE marks the test as failed without stopping it, so the remaining expectations of
    // the row are still reported.
    ADD_FAILURE() << "a local read opens no door";
  }
  void playSound(const std::string& path) override { sounds.push_back(path); }
};

struct StoreSpy final : MessageServices {
  // Holds copies, so a record can be examined after verifyLocalIdCard() has returned.
  std::vector<MsgRecord> stored;
  void storeRecord(BizHandler&, const MsgRecord& record) override { stored.push_back(record); }
  int getRights(const std::string&, std::vector<uint8_t>&) override { return 0; }
  int ackRights(const std::string&) override { return -1; }
  void learnGlobalId(const std::string&) override {}
  void speak(const std::string&) override {}
};

// Filled with designated initializers, so a row names just what differs from these defaults. The
// designators must follow the order of declaration, which means that moving a field here can stop
// the table from compiling.
struct Row {
  const char* name;
  const char* infoText = "reader";  // "entry ..." and "exit ..." give a direction
  std::string number = "110101199001011234";
  // Masks by direction: 1 covers entries, 2 exits and 3 both. A read without a direction is
  // checked only under 3, as the three "no key word" rows show.
  int serverVerify = 0, timezoneVerify = 0;
  bool black = false, white = false;
  bool restrictWindows = false;  // both windows 08:00-18:00; now is 20:00
  // These reach the count check at different places: the entry limit as the per-card number with
  // direction 1, the exit total as the last number with direction 2. While the limit for a
  // direction is 0, the count is not asked for at all.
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

// Connects one handler to the fakes through process-wide test hooks. A row sets the fakes' answers
// and the handler's settings, verifyLocalIdCard() runs the chain, and the outcome is read from the
// stored record, the sounds and the noted calls.
class LocalIdCardVerificationTable : public ::testing::Test {
 protected:
  void SetUp() override {
    setCheckClockForTests(fixedNow);
    setChainPortsForTests(&ports);
    setMessageServicesForTests(&store);
    biz.moduleFolder.clear();
    auto& s = biz.settings;
    s.dataNormalWave = "normal.wav";
    s.dataBlackWave = "black.wav";
    s.dataUnknownWave = "unknown.wav";
    s.dataBadtimeWave = "badtime.wav";
    s.dataIntimesWave = "intimes.wav";
    s.dataOuttimesWave = "outtimes.wav";
    // These words in the info text decide the direction: "entry A" gives 1 and "exit B" gives 2,
    // while the default "reader" holds neither and has no direction.
    s.commonKeyIn = "entry";
    s.commonKeyOut = "exit";
    // Shows up as the 60 in the expected entry calls. No window is set for exits, so theirs reads
    // 0, as in "2/0/0/9".
    s.commonLimitInTime = 60;
  }
  // The hooks hold pointers to members of this fixture, which is destroyed after each test. Left
  // in place, they would dangle for whatever test uses a chain next.
  void TearDown() override {
    setCheckClockForTests(nullptr);
    setChainPortsForTests(nullptr);
    setMessageServicesForTests(nullptr);
    setChainSettingsForTests(nullptr);
  }

  BizHandler biz{"/nonexistent/config.ini"};
  FakePorts ports;
  StoreSpy store;
  ChainSettings settings;
};

TEST_F(LocalIdCardVerificationTable, EachRowDecidesTheResultAndTheSoundAndIsStored) {
  // Each finding adds its own text with a semicolon, and a row in which no check applied ends as
  // 无. The sound does not simply follow the last finding: a time outside the windows changes
  // normal.wav to badtime.wav, a reached count limit leaves the wave as it was, and an automatic
  // exit after manual entry plays normal.wav even for an unknown card.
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
    // Assigns over the same object, so the pointer registered in SetUp stays valid while answers
    // and notes from the previous row are gone.
    ports = FakePorts{};
    ports.black = row.black;
    ports.white = row.white;
    ports.limitsPass = row.limitsPass;
    ports.manualIn = row.manualIn;
    store.stored.clear();
    auto& s = biz.settings;
    s.commonServerVerify = row.serverVerify;
    s.commonTimezoneVerify = row.timezoneVerify;
    s.commonLimitInTimes = row.limitInTimes;
    s.commonLimitOutTotaltimes = row.limitOutTotal;
    s.commonManualinAllowout = row.manualInAllowOut;
    settings = ChainSettings{};
    settings.enableServiceSound = row.soundOn;
    // Seconds since midnight as start and end pairs: 28800 to 64800, twice. The fixed time, 20:00,
    // is 72000 and lies outside both. Rows without the flag keep the default windows.
    if (row.restrictWindows) settings.windows = {8 * 3600, 18 * 3600, 8 * 3600, 18 * 3600};
    setChainSettingsForTests(&settings);

    IdCardInfo card;
    card.number = row.number;
    card.name = "张三";
    // Returns 0 for a black or unknown card too: the value says that the card was processed, and
    // the verdict is found in the record.
    EXPECT_EQ(biz.verifyLocalIdCard(&card, row.infoText, ".\\id.bmp"), 0);

    // ASSERT and not EXPECT, because the next line reads element 0. A failure here ends the whole
    // table, and the trace names the row.
    ASSERT_EQ(store.stored.size(), 1u);
    const MsgRecord& record = store.stored[0];
    EXPECT_EQ(record.result, row.result);
    EXPECT_EQ(record.cardNo, row.number);
    EXPECT_EQ(record.name, "张三");
    // The info text goes in twice with a dash between, so "entry A" is stored as "entry A-entry
    // A".
    EXPECT_EQ(record.info, std::string(row.infoText) + "-" + row.infoText);
    EXPECT_EQ(record.doorAction, "");
    EXPECT_EQ(ports.sounds, row.sounds);
    EXPECT_EQ(ports.listCalls, row.listCalls);
    EXPECT_EQ(ports.limitCalls, row.limitCalls);
    // The white check, when asked, gets the empty peer 0.0.0.0:0.
    for (const std::string& peer : ports.peers) EXPECT_EQ(peer, "0:0/udp");
  }
}

TEST_F(LocalIdCardVerificationTable, ANullCardIsRefusedAndNothingStored) {
  // A null card is turned away with -1 before the storage is reached, in contrast to a refused
  // card, which returns 0 and is stored.
  EXPECT_EQ(biz.verifyLocalIdCard(nullptr, "reader", ".\\id.bmp"), -1);
  EXPECT_TRUE(store.stored.empty());
}

}  // namespace
