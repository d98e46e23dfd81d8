// The card-swipe chain's decisions: a table of messages through the chain
// with fakes for the checks, the open-door answer, the sound and the store;
// the time windows, directions and door indexes with a fixed clock; the
// presence folders in a scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "service/IncomingMessage.h"
#include "service/services.h"
#include "service/verify/ChainDecisions.h"
#include "service/verify/ChainSettings.h"
#include "service/verify/CheckClock.h"
#include "service/verify/PresenceFolders.h"
#include "service/verify/VerificationChain.h"
#include "support/TempFolder.h"
#include "unit/service/verify/ChainFakes.h"
#include "utility/parsing/MsgRecord.h"

using namespace tavok;

namespace {

// 2024-01-01 16:00:00 UTC: second 0 of the day at UTC+8.
constexpr int64_t kMidnightUtc8 = 1704124800;
// The chain gets fixedNow as its clock, so a test sets the time by assigning gNow; left untouched
// it stands at second 0 of the day at UTC+8.
int64_t gNow = kMidnightUtc8;
int64_t fixedNow() { return gNow; }

// Eighteen characters long. Under the same windows at 20:00 this number is refused while the
// ten-digit card of TimeWindowsAtUtc8 passes, so swapping in a shorter text would change what the
// window cases test.
const std::string kIdNumber = "110101199001011234";

using chainfakes::FakePorts;

// One message with the settings around it and the outcome expected. The defaults let a row name
// only what differs, and designated initializers must keep the order of these members.
struct Row {
  const char* name;
  // Inputs.
  bool opened;
  // Each row has to name this: left out, it would be a null pointer handed on to
  // record.ctrl.direction. An empty text means no direction.
  const char* direction;
  std::string card = "12345678";
  // Masks over the directions, as in MasksAgainstDirections: 1 covers directions 1 and 3, 2 covers
  // 2 and 3, and 3 also covers a message without a direction.
  int serverVerify = 0, timezoneVerify = 0, serverOpen = 0, openForFail = 0;
  bool black = false, white = false;
  std::string person = "";
  bool securityCard = false;
  // With 1, a card the controller has already let in still goes through the limit check; with 0
  // that check is skipped for it.
  int checkAddi = 0;
  // A nonzero limitRemain takes the place of the entry limit: the limit check is then asked once
  // with "0" instead of "1".
  int limitRemain = 0, limitInTimes = 0, limitOutTimes = 0;
  bool limitsPass = true;
  int manualInAllowOut = 0;
  bool manualIn = false;
  // At 15 a message is checked and saved. The row with 13 expects an empty result but a saved
  // record, and the row with 0 expects neither a result nor saving.
  int mode = 15;
  bool restrictWindows = false;  // both windows 08:00-18:00, now 20:00
  // Expected.
  std::string result;
  // "0" where the controller opened, "1" where the service sends the open-door frame, "9" where
  // the door stays shut, and empty where the message is not processed.
  std::string doorAction;
  std::string sound = "";  // "" none
  int door = -1;           // index of the open-door frame, -1 none
  // Also settles the expected return value: 0 for a stored record, otherwise the value the caller
  // passed in.
  bool saved = true;
  // The direction texts the limit check was asked with, in order. The whole vector is compared, so
  // the empty default demands that the limits were not asked at all.
  std::vector<std::string> limitCalls = {};
};

class VerificationChainTable : public chainfakes::ChainTable {
 protected:
  VerificationChainTable() : ChainTable(fixedNow) {}
  // The base class goes first, so these values stand whatever it sets.
  void SetUp() override {
    ChainTable::SetUp();
    options.enabled = true;
    service.commonOpenDelay = 3000;
    settings.enableCountIn = 0;
  }
};

// The settings objects live on from row to row, so the loop must assign each field that a row can
// vary; a new input in Row needs its assignment there too, or one row's value leaks into the next.
TEST_F(VerificationChainTable, EachRowDecidesResultDoorSoundAndSaving) {
  // Result texts add up, each ending in a semicolon, and a later refusal overrides the door and
  // the sound. In the inside-limit row the white list gives "正常;", the limit check then refuses
  // and adds "次数限制;", the action becomes "9" although serverOpen is 3, and intimes.wav is played
  // instead of normal.wav.
  const std::vector<Row> rows = {
      {.name = "defaults, controller opened",
       .opened = true,
       .direction = "1",
       .result = "无",
       .doorAction = "0"},
      {.name = "unknown, not opened",
       .opened = false,
       .direction = "1",
       .serverVerify = 3,
       .result = "未知;",
       .doorAction = "9",
       .sound = "unknown.wav"},
      {.name = "unknown, open-for-fail",
       .opened = false,
       .direction = "1",
       .serverVerify = 3,
       .openForFail = 3,
       .result = "未知;",
       .doorAction = "1",
       .sound = "unknown.wav",
       .door = 0},
      {.name = "black with a person text",
       .opened = false,
       .direction = "1",
       .serverVerify = 3,
       .black = true,
       .person = "张三",
       .result = "黑名单;张三;",
       .doorAction = "9",
       .sound = "black.wav"},
      {.name = "white, server opens",
       .opened = false,
       .direction = "1",
       .serverVerify = 3,
       .serverOpen = 3,
       .white = true,
       .result = "正常;",
       .doorAction = "1",
       .sound = "normal.wav",
       .door = 0},
      {.name = "unknown but opened passes",
       .opened = true,
       .direction = "1",
       .serverVerify = 3,
       .checkAddi = 1,
       .limitInTimes = 2,
       .result = "正常;",
       .doorAction = "0",
       .sound = "normal.wav",
       .limitCalls = {"1"}},
      {.name = "mode 13: opened identity document saved unverified",
       .opened = true,
       .direction = "1",
       .card = kIdNumber,
       .serverVerify = 3,
       .mode = 13,
       .result = "",
       .doorAction = "0"},
      {.name = "mode 0: nothing",
       .opened = false,
       .direction = "1",
       .serverVerify = 3,
       .mode = 0,
       .result = "",
       .doorAction = "",
       .saved = false},
      {.name = "inside limit replaces the entry limits",
       .opened = false,
       .direction = "1",
       .serverVerify = 3,
       .serverOpen = 3,
       .white = true,
       .limitRemain = 100,
       .limitInTimes = 5,
       .limitsPass = false,
       .result = "正常;次数限制;",
       .doorAction = "9",
       .sound = "intimes.wav",
       .limitCalls = {"0"}},
      {.name = "exit after manual entry",
       .opened = false,
       .direction = "2",
       .serverVerify = 3,
       .serverOpen = 2,
       .manualInAllowOut = 1,
       .manualIn = true,
       .result = "未知;人工放入自动放出;",
       .doorAction = "1",
       .sound = "normal.wav",
       .door = 0},
      {.name = "black security card: no further checks",
       .opened = false,
       .direction = "1",
       .card = kIdNumber,
       .serverVerify = 3,
       .timezoneVerify = 3,
       .black = true,
       .securityCard = true,
       .limitInTimes = 1,
       .manualInAllowOut = 1,
       .restrictWindows = true,
       .result = "黑名单;",
       .doorAction = "9",
       .sound = "black.wav"},
      {.name = "opened controller skips the further checks",
       .opened = true,
       .direction = "1",
       .limitInTimes = 1,
       .limitsPass = false,
       .result = "无",
       .doorAction = "0"},
      {.name = "identity document outside both windows",
       .opened = false,
       .direction = "1",
       .card = kIdNumber,
       .serverVerify = 3,
       .timezoneVerify = 3,
       .serverOpen = 3,
       .white = true,
       .restrictWindows = true,
       .result = "正常;时段错误;",
       .doorAction = "9",
       .sound = "badtime.wav"},
      {.name = "list mask 1, no direction: lists not asked",
       .opened = false,
       .direction = "",
       .serverVerify = 1,
       .result = "无",
       .doorAction = "9"},
      {.name = "list mask 3, no direction: lists asked",
       .opened = false,
       .direction = "",
       .serverVerify = 3,
       .result = "未知;",
       .doorAction = "9",
       .sound = "unknown.wav"},
      {.name = "exit count reached",
       .opened = false,
       .direction = "2",
       .serverVerify = 3,
       .white = true,
       .limitOutTimes = 3,
       .limitsPass = false,
       .result = "正常;次数限制;",
       .doorAction = "9",
       .sound = "outtimes.wav",
       .limitCalls = {"2"}},
  };
  for (Row row : rows) {
    SCOPED_TRACE(row.name);
    // New fakes drop the sounds, doors and limit calls recorded for the previous row, which the
    // whole-vector comparisons below would otherwise count again.
    ports = FakePorts{};
    store.stored.clear();
    ports.black = row.black;
    ports.white = row.white;
    ports.person = row.person;
    ports.limitsPass = row.limitsPass;
    ports.manualIn = row.manualIn;
    auto& s = service;
    s.commonServerVerify = row.serverVerify;
    s.commonTimezoneVerify = row.timezoneVerify;
    s.commonServerOpen = row.serverOpen;
    s.commonOpenForFail = row.openForFail;
    s.commonLimitRemainTimes = row.limitRemain;
    s.commonLimitInTimes = row.limitInTimes;
    s.commonLimitOutTimes = row.limitOutTimes;
    s.commonManualinAllowout = row.manualInAllowOut;
    // Both modes get the row's value, so it applies to the identity number and to the eight-digit
    // card alike.
    settings.idProcMode = settings.icProcMode = row.mode;
    settings.checkAddiWhenDevOpened = row.checkAddi;
    // The set outlives the row; without the clear, kIdNumber would remain a security card for the
    // rows after the one that adds it.
    settings.securityCards.clear();
    if (row.securityCard) settings.securityCards.insert(row.card);
    // 28800 is 8 * 3600 and 64800 is 18 * 3600. Both windows are narrowed because a time passes
    // when either one admits it. The default windows restrict nothing.
    settings.windows =
        row.restrictWindows ? TimeWindows{28800, 64800, 28800, 64800} : TimeWindows{};
    // Second 72000 of the day before, past the 64800 at which the restricted windows end.
    gNow = kMidnightUtc8 - 4 * 3600;  // 20:00 at UTC+8

    MsgRecord record;
    record.cardNo = row.card;
    record.ctrl.resultCode = row.opened ? "0" : "1";
    record.ctrl.direction = row.direction;
    // Door "1" of the message is frame index 0, which is why the rows that open a door expect 0.
    record.ctrl.door = "1";
    record.recordFlag = 7;
    if (row.opened) record.doorAction = "0";  // as the parser presets it
    // The message keeps pointers to the text and the address, so both are locals that outlive the
    // call.
    const std::string peerText = "127.0.0.1:5000";
    const ACE_INET_Addr peer(5000, "127.0.0.1");
    IncomingMessage message;
    message.peerText = &peerText;
    message.peer = &peer;
    // The 5 is a marker for the answer given back unchanged when nothing is saved, distinct from
    // the 0 of a stored record.
    const int answer = chain().verifyCardSwipe(record, message, ReplyParams{}, 5);

    EXPECT_EQ(record.result, row.result);
    EXPECT_EQ(record.doorAction, row.doorAction);
    // Comparing whole vectors also catches a second sound, such as normal.wav played before a
    // limit refuses the card.
    EXPECT_EQ(ports.sounds,
              row.sound.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.sound});
    EXPECT_EQ(ports.doors, row.door < 0 ? std::vector<int>{} : std::vector<int>{row.door});
    EXPECT_EQ(store.stored.size(), row.saved ? 1u : 0u);
    EXPECT_EQ(answer, row.saved ? 0 : 5);
    EXPECT_EQ(ports.limitDirections, row.limitCalls);
    for (int32_t ms : ports.openMs) EXPECT_EQ(ms, 3000);
    // The row allows exit after manual entry, so a count of 0 shows that a listed security card
    // ends the chain before that lookup.
    if (row.securityCard) {
      EXPECT_EQ(ports.manualCalls, 0);
    }
  }
}

// With the handler off the passed answer, here -1, comes back as it was, and the record gets no
// result and is not stored.
TEST_F(VerificationChainTable, HandlerDisabledLeavesTheRecordAlone) {
  options.enabled = false;
  MsgRecord record;
  record.cardNo = "12345678";
  const std::string peerText = "127.0.0.1:5000";
  const ACE_INET_Addr peer(5000, "127.0.0.1");
  IncomingMessage message;
  message.peerText = &peerText;
  message.peer = &peer;
  EXPECT_EQ(chain().verifyCardSwipe(record, message, ReplyParams{}, -1), -1);
  EXPECT_EQ(record.result, "");
  EXPECT_TRUE(store.stored.empty());
}

TEST(ChainDecisions, TimeWindowsAtUtc8) {
  MsgRecord id;
  id.cardNo = kIdNumber;
  MsgRecord card;
  card.cardNo = "1234567890";
  // The second window spans the whole day, so 20:00 passes although the first ended at 18:00;
  // bothWorkday refuses the same second.
  const TimeWindows workday{28800, 64800, 0, 86400};
  const TimeWindows bothWorkday{28800, 64800, 28800, 64800};
  // A start later than the end wraps past midnight: 22:00 to 06:00 admits 23:30 (84600) and 05:00
  // (18000) but not noon (43200).
  const TimeWindows overnight{79200, 21600, 79200, 21600};
  // Equal start and end admit the whole day, not a single second.
  const TimeWindows whole{3600, 3600, 3600, 3600};
  struct Case {
    // A reference, so id and card must outlive the table.
    const MsgRecord& record;
    TimeWindows windows;
    int secondOfDay;
    bool passes;
  };
  // Both ends of a window belong to it: 28800 and 64800 pass, 64801 does not.
  const Case cases[] = {
      {id, TimeWindows{}, 0, true},    {id, TimeWindows{}, 86399, true},
      {id, workday, 72000, true},      {id, bothWorkday, 72000, false},
      {id, bothWorkday, 28800, true},  {id, bothWorkday, 64800, true},
      {id, bothWorkday, 64801, false}, {id, overnight, 84600, true},
      {id, overnight, 18000, true},    {id, overnight, 43200, false},
      {id, whole, 43200, true},        {card, bothWorkday, 72000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secondOfDay);
    EXPECT_EQ(isInTimeWindow(c.record, c.windows, kMidnightUtc8 + c.secondOfDay), c.passes);
  }
  EXPECT_EQ(secondOfDayUtc8(kMidnightUtc8), 0);
  // One second before midnight must wrap to the last second of the previous day and not go
  // negative.
  EXPECT_EQ(secondOfDayUtc8(kMidnightUtc8 - 1), 86399);
}

TEST(ChainDecisions, MasksAgainstDirections) {
  // expected[mask - 1][direction]
  const bool expected[3][5] = {
      {false, true, false, true, false},
      {false, false, true, true, false},
      {true, true, true, true, false},
  };
  // Direction 0 is a message without a direction, admitted by mask 3 alone; direction 4 is outside
  // the known range and refused by each mask.
  for (int mask = 1; mask <= 3; ++mask)
    for (int direction = 0; direction <= 4; ++direction)
      EXPECT_EQ(checkEnabledForDirection(mask, direction), expected[mask - 1][direction])
          << "mask " << mask << " direction " << direction;
  EXPECT_FALSE(checkEnabledForDirection(0, 0));
  // A passed check is measured against the first mask and a failed one against the second. So the
  // failed card with masks 1 and 0 stays out, while masks 0 and 2 open for it in direction 2.
  EXPECT_TRUE(shouldServiceOpen(true, 1, 0, 1));
  EXPECT_FALSE(shouldServiceOpen(false, 1, 0, 1));
  EXPECT_TRUE(shouldServiceOpen(false, 0, 2, 2));

  MsgRecord record;
  record.info = "东门-出口";
  EXPECT_EQ(recordDirection(record, "入口", "出口"), 2);
  // A direction given by the controller wins over the one read from the info text, which still
  // names the exit.
  record.ctrl.direction = "1";
  EXPECT_EQ(recordDirection(record, "入口", "出口"), 1);
}

TEST(ChainDecisions, DoorIndexes) {
  // Positive numbers count from 1 and lose one, so "3" gives 2. Zero and negative numbers stay as
  // they are, and text that is no number gives 0.
  const std::pair<const char*, int> cases[] = {{"1", 0}, {"0", 0}, {"3", 2}, {"-2", -2}, {"x", 0}};
  for (const auto& [field, index] : cases) EXPECT_EQ(doorIndexOf(field), index) << field;
}

TEST(PresenceFolders, EntryMakesAndExitRemovesOnlyAnEmptyFolder) {
  TempFolder scratch;
  const auto previous = std::filesystem::current_path();
  // The presence folders are relative to the working directory, which the whole process shares; it
  // is put back at the end, before the scratch folder goes out of scope.
  std::filesystem::current_path(scratch.path());
  // Built with the same local-time formatting as the folder itself, so the test holds in any time
  // zone of the machine.
  const std::string day = localTimeText(kMidnightUtc8, "manIn-%Y%m%d");
  const std::filesystem::path folder = std::filesystem::path("stat") / day;

  markPresence("A1234567", 1, kMidnightUtc8);
  EXPECT_TRUE(std::filesystem::is_directory(folder / "A1234567"));
  markPresence("A1234567", 2, kMidnightUtc8);
  EXPECT_FALSE(std::filesystem::exists(folder / "A1234567"));

  markPresence("B1234567", 1, kMidnightUtc8);
  // Content inside the folder must survive: the exit removes an empty folder only, never a tree.
  std::filesystem::create_directory(folder / "B1234567" / "keep");
  markPresence("B1234567", 2, kMidnightUtc8);
  EXPECT_TRUE(std::filesystem::exists(folder / "B1234567"));

  std::filesystem::create_directories("up");
  markPresence("12345678/../../up", 1, kMidnightUtc8);
  markPresence("12345678/../../up", 2, kMidnightUtc8);
  EXPECT_TRUE(std::filesystem::exists("up"));
  // The leading part of such a number must not turn into a presence folder either.
  EXPECT_FALSE(std::filesystem::exists(folder / "12345678"));

  // The day's folders are made once; removed during the day, the next entry
  // makes them again, and the next day has its own.
  std::filesystem::remove_all("stat");
  markPresence("C1234567", 1, kMidnightUtc8);
  EXPECT_TRUE(std::filesystem::is_directory(folder / "C1234567"));
  const std::string nextDay = localTimeText(kMidnightUtc8 + 86400, "manIn-%Y%m%d");
  markPresence("C1234567", 1, kMidnightUtc8 + 86400);
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path("stat") / nextDay / "C1234567"));
  std::filesystem::current_path(previous);
}

}  // namespace
