// The area server on its own, with the host folder apart from the current
// folder, a fixed clock and a fixed local address: card verification, the
// answers' bytes, the rights commands, the stored configuration and
// datagrams too short for their command.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "platform/Profile.h"
#include "service/area/AreaServer.h"
#include "service/receive/DgramEndPoint.h"
#include "service/receive/ReceiveStep.h"
#include "service/services.h"
#include "service/verify/ListChecks.h"
#include "support/LoopbackFixtures.h"
#include "support/TempFolder.h"
#include "utility/config/Config.h"
#include "utility/text/PathHelpers.h"
#include "utility/wire/CardNumber.h"
#include "utility/wire/CommandPacket.h"

using namespace tavok;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The uint8_t cast wraps the total modulo 256, so 0xC1 + 0x40 gives 0x01. An empty range gives 0.
uint8_t sum(const Bytes& b, std::size_t from, std::size_t to) {  // bytes [from, to)
  uint8_t s = 0;
  for (std::size_t i = from; i < to; ++i) s = uint8_t(s + b[i]);
  return s;
}

// Writes the low byte first: 0x01020304 becomes 04 03 02 01. The caller must have sized b to at
// least at + 4, since nothing is appended here.
void le32At(Bytes& b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A request as a controller sends it: sixteen 0x55, twelve 0xFF, the code,
// status 0, the big-endian length, the data and the sum.
Bytes request(uint8_t code, const Bytes& data) {
  // The head takes 16 + 12 + 4 = 32 bytes, so data offset n lies at datagram offset 32 + n and the
  // whole request is 33 bytes longer than its data.
  Bytes b(16, 0x55);
  b.insert(b.end(), 12, 0xFF);
  b.insert(b.end(), {code, 0, uint8_t(data.size() >> 8), uint8_t(data.size())});
  b.insert(b.end(), data.begin(), data.end());
  // The sum starts at the code (offset 28), leaving out the fill bytes. b.size() is read before
  // the push, so the range ends at the last data byte and the sum does not include itself.
  b.push_back(sum(b, 28, b.size()));
  return b;
}

// Byte orders are mixed here: the device number goes high byte first, the two card halves low byte
// first. The direction lands at datagram offset 45, and the full request is 32 + 16 + 1 = 49
// bytes.
Bytes verifyRequest(uint32_t hi, uint32_t lo, uint8_t direction, uint16_t device = 0x1234) {
  Bytes data(16, 0);
  data[0] = uint8_t(device >> 8);
  data[1] = uint8_t(device);
  le32At(data, 4, hi);
  le32At(data, 8, lo);
  data[13] = direction;
  return request(0xC0, data);
}

// A rights entry of the card with `count` passes (flags: the halves bit).
Bytes addRequest(uint32_t hi, uint32_t lo, uint16_t count, uint32_t flags = 0) {
  // The count goes low byte first: 5 is stored as 05 00 at data offsets 18 and 19. The request is
  // 57 bytes long, of which the first 56 carry the entry.
  Bytes data(24, 0);
  le32At(data, 0, hi);
  le32At(data, 4, lo);
  data[18] = uint8_t(count);
  data[19] = uint8_t(count >> 8);
  le32At(data, 20, flags);
  return request(18, data);
}

Bytes deleteRequest(uint32_t hi, uint32_t lo) {
  Bytes data(8, 0);
  le32At(data, 0, hi);
  le32At(data, 4, lo);
  return request(20, data);
}

// The length is a parameter because the data is appended later by the caller, who must also add
// the sum. Verification answers do not have this head; their golden bytes are spelled out in their
// own test.
Bytes answerHead(uint8_t code, uint16_t length) {
  Bytes b(16, 0xAA);
  b.insert(b.end(), 12, 0xFF);
  b.insert(b.end(), {code, 1, uint8_t(length >> 8), uint8_t(length)});
  return b;
}

// An answer without data: head and sum.
Bytes emptyAnswer(uint8_t code) {
  Bytes b = answerHead(code, 0);
  // Covers the code, the status and the two length bytes: for code 19 the sum is 19 + 1 + 0 + 0 =
  // 20.
  b.push_back(sum(b, 28, 32));
  return b;
}

// Keeps two folders apart to show which one each file belongs to: the ini tables are looked for
// under host, rom.bin under module/data. A server that mixed up the program folder and the current
// folder would fail the file checks.
class AreaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.file("host"));
    fs::create_directories(root_.file("module/data"));
    setProgramFolder(ProgramFolder(root_.file("host")));
    // Must be read before the current folder changes, or TearDown would have nothing outside root_
    // to go back to.
    oldFolder_ = platform::currentFolder();
    platform::setCurrentFolder(root_.file("module"));
  }
  void TearDown() override {
    // Both folders are process-wide settings, so they are put back here, while root_ still exists,
    // and later tests do not run inside this test's folder.
    platform::setCurrentFolder(oldFolder_);
    setProgramFolder(ProgramFolder::ofHostProgram());
  }

  // The callbacks capture this and the sequence is passed by address, so a server must not outlive
  // the fixture. Servers made in one test share sequence_ and continue its numbers.
  AreaServer server(PassCounting counting = {}) {
    AreaServer::Environment e;
    e.localAddresses = [this] { return addresses_; };
    // The callback must fill exactly seven bytes. TimeAnswerBytes expects these same seven
    // unchanged in its answer.
    e.clock = [](uint8_t* out) {
      const uint8_t bcd[7] = {0x26, 0x03, 0x15, 0x08, 0x30, 0x45, 0x00};
      std::memcpy(out, bcd, 7);
    };
    e.rightMode = [this] { return rightMode_; };
    e.sequence = &sequence_;
    // Written back after each datagram, so the files can be read at once.
    return AreaServer(counting, e, std::chrono::milliseconds(0));
  }
  static Bytes handle(AreaServer& s, const Bytes& datagram) {
    return s.handle(datagram.data(), datagram.size());
  }
  // A key's value in one of the two files, nullopt when absent.
  std::optional<std::string> value(const char* file, const char* section, const std::string& key) {
    // The default text marks a missing key, which keeps it apart from a key stored with an empty
    // value.
    const std::string v = iniReadText(section, key, "<absent>", file);
    return v == "<absent>" ? std::nullopt : std::optional<std::string>(v);
  }
  std::optional<std::string> position(const std::string& key) {
    return value(".\\antiback.ini", "pos", key);
  }
  std::optional<std::string> remaining(const std::string& key) {
    return value(".\\remain.ini", "remain", key);
  }
  std::string hostFile(const std::string& name) {
    return TempFolder::read(root_.file("host/" + name));
  }

  TempFolder root_;
  std::string oldFolder_;
  std::vector<std::string> addresses_ = {"192.168.5.77"};
  int32_t rightMode_ = 2;
  CommandSequence sequence_{7};
};

// One verification step: direction in, then the result and both values.
struct Step {
  uint8_t direction;
  uint8_t result;
  std::optional<std::string> position, remaining;
};
// The row's own position and remaining are the stored values before the first step; those inside
// each Step are expected after it. A nullopt means the key is absent, not empty.
struct Row {
  const char* name;
  std::optional<std::string> position, remaining;  // before
  PassCounting counting;
  std::vector<Step> steps;
};

// Runs each row through real requests and checks the result byte and both stored values after
// every step, so a wrong write shows up even where the answer is right.
TEST_F(AreaServerTest, VerificationTable) {
  using S = std::optional<std::string>;
  const S none;
  // Position 2 follows direction 1 and position 1 the others; 3 is exempt, -1 deleted. Result 11
  // is a refusal by position, 3 by count. The two counting flags cover directions 1 and 2. From
  // 60000 up, the count holds two numbers: 60203 is two entries and three exits, so an entry
  // leaves 60103. 65535 is never reduced. A refusal by position changes nothing, but one by count
  // still moves the position: "no entry left" ends its first step at 2.
  const Row rows[] = {
      {"no entries", none, none, {}, {{1, 0, "2", none}, {1, 11, "2", none}, {2, 0, "1", none}}},
      {"exempt",
       "3",
       none,
       {true, true},
       {{1, 0, "3", none}, {2, 0, "3", none}, {1, 0, "3", none}}},
      {"deleted", "-1", "0", {true, true}, {{1, 11, "-1", "0"}, {2, 11, "-1", "0"}}},
      {"separate entries", none, "60203", {true, false}, {{1, 0, "2", "60103"}}},
      {"no entry left", none, "60003", {true, true}, {{1, 3, "2", "60003"}, {2, 0, "1", "60002"}}},
      {"one pass", none, "1", {true, true}, {{1, 0, "2", "0"}, {2, 3, "1", "0"}}},
      {"refused keeps count", "2", "5", {true, true}, {{1, 11, "2", "5"}}},
      {"entry not counted", none, "5", {false, true}, {{1, 0, "2", "5"}, {2, 0, "1", "4"}}},
      {"unlimited", none, "65535", {true, true}, {{1, 0, "2", "65535"}}},
      {"other direction", none, "5", {true, true}, {{3, 0, "1", "5"}, {1, 0, "2", "4"}}},
  };
  // Card number 123 in the low half with a zero high half gives a key of ten digits, padded with
  // zeros.
  const std::string key = "0000000123";
  for (const Row& row : rows) {
    // All rows use the same card, so the files of the row before must go first. The seed values
    // are written before the server is made, so it cannot hold older ones.
    fs::remove(root_.file("host/antiback.ini"));
    fs::remove(root_.file("host/remain.ini"));
    if (row.position) iniWriteString("pos", key, *row.position, ".\\antiback.ini");
    if (row.remaining) iniWriteString("remain", key, *row.remaining, ".\\remain.ini");
    AreaServer s = server(row.counting);
    // One server handles all steps of a row, each starting from what the last one left. In "no
    // entries" the first entry stores 2, which is why the second is refused and the exit then
    // passes.
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      const Step& step = row.steps[i];
      const Bytes answer = handle(s, verifyRequest(0, 123, step.direction));
      ASSERT_EQ(answer.size(), 33u) << row.name;
      EXPECT_EQ(answer[29], step.result) << row.name << " step " << i;
      EXPECT_EQ(position(key), step.position) << row.name << " step " << i;
      EXPECT_EQ(remaining(key), step.remaining) << row.name << " step " << i;
    }
  }
}

TEST_F(AreaServerTest, ExemptCardLeavesTheFileAlone) {
  iniWriteString("pos", "0000000123", "3", ".\\antiback.ini");
  const std::string before = hostFile("antiback.ini");
  AreaServer s = server();
  EXPECT_EQ(handle(s, verifyRequest(0, 123, 1))[29], 0);
  // Compares the whole file rather than the key's value, so a rewrite that altered the layout
  // around an unchanged 3 would fail too.
  EXPECT_EQ(hostFile("antiback.ini"), before);
}

TEST_F(AreaServerTest, VerificationAnswerBytes) {
  // A stored 2 lets one exit through, which turns it into 1; the same request again is then
  // refused.
  iniWriteString("pos", "0000000123", "2", ".\\antiback.ini");
  AreaServer s = server();
  for (uint8_t expected : {0, 11}) {  // pos 2 with an exit passes, then the exit is refused
    const Bytes answer = handle(s, verifyRequest(0, 123, 2, 0xBEEF));
    Bytes golden(16, 0x55);
    golden.insert(golden.end(), 8, 0xFF);
    // The device number comes back in the order it was sent, followed by the sequence number. That
    // goes from 7 to 8, so a refusal uses up a number as well. The last byte is the sum from
    // offset 28: 0xC1 for the pass, 0xCC for the refusal.
    golden.insert(golden.end(), {0xBE, 0xEF, uint8_t(expected == 0 ? 7 : 8), 0x00, 0xC1, expected,
                                 0, 0, uint8_t(0xC1 + expected)});
    EXPECT_EQ(answer, golden);
  }
}

TEST_F(AreaServerTest, EighteenCharacterCardsAreKeyedWithTheirCheckCharacter) {
  AreaServer s = server();
  EXPECT_EQ(handle(s, verifyRequest(11010119, 900101123, 1))[29], 0);
  // The halves 11010119 and 900101123 are joined as decimal text to 17 digits. The request does
  // not carry the 18th character, so the server has to compute it for the key to match.
  const std::string digits = "11010119900101123";
  EXPECT_EQ(position(digits + idCheckDigit(digits)), "2");
}

TEST_F(AreaServerTest, SearchAnswerBytes) {
  rightMode_ = 0x01020304;
  AreaServer s = server();
  const Bytes answer = handle(s, request(2, {}));
  ASSERT_EQ(answer.size(), 649u);

  Bytes golden = answerHead(3, 616);
  // 649 is the 32-byte head, 616 data bytes and the sum. Filling with zeros makes every byte not
  // set below an expected zero.
  golden.resize(649, 0);
  const uint8_t ip[4] = {192, 168, 5, 77};
  // Overwrites in place and does not insert, so the offsets stay valid whatever order the calls
  // come in.
  auto put = [&](std::size_t at, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), golden.begin() + at);
  };
  put(32, {0x0A});
  const std::string name = "区域服务器";  // GBK
  put(33, Bytes(name.begin(), name.end()));
  put(48, {0x00, 0xAB, 0xCC, 0x65, 0xFF, 0xFE});
  // The local address is expected in four places. Offset 32 of the answer is offset 0 of the saved
  // configuration block, so these are block offsets 22, 30, 34 and 158.
  for (std::size_t at : {54, 62, 66, 190}) put(at, Bytes(ip, ip + 4));
  put(58, {0xFF, 0xFF, 0xFF, 0x00});
  put(70, {0xC3, 0x50, 0xC3, 0x50, 0x01, 0xFF, 0x01, 0xFE});
  put(78, Bytes(14, 0xFF));
  put(132, {0x10});
  put(137, {0x3C});
  put(139, {0x05, 0x76, 0x39, 0x39, 0x39, 0x39});
  put(222, {0xEE});
  put(628, {0x04, 0x03, 0x02, 0x01});
  // The order of the three sums matters: the range of the second includes byte 147, and that of
  // the third includes both 147 and 223.
  golden[147] = sum(golden, 32, 147);
  golden[223] = sum(golden, 32, 223);
  golden[648] = sum(golden, 28, 648);
  EXPECT_EQ(answer, golden);
}

TEST_F(AreaServerTest, SearchWithoutAnotherAddressKeepsTheBlocksOwn) {
  addresses_.clear();
  AreaServer s = server();
  const Bytes answer = handle(s, request(2, {}));
  ASSERT_EQ(answer.size(), 649u);
  for (std::size_t at : {54, 62, 66})
    EXPECT_EQ(Bytes(answer.begin() + at, answer.begin() + at + 4), Bytes({127, 0, 0, 1})) << at;
  EXPECT_EQ(answer[648], sum(answer, 28, 648));
}

TEST_F(AreaServerTest, SavedConfigurationIsServedBySearch) {
  Bytes block(192, 0);
  block[0] = 4;
  const std::string name = "门禁";
  std::copy(name.begin(), name.end(), block.begin() + 1);
  const Bytes address = {10, 0, 0, 9};
  std::copy(address.begin(), address.end(), block.begin() + 22);
  block[38] = 0x1F;
  block[39] = 0x90;
  // 0x2F has bit 5 set and bit 4 clear. The search answer must turn it into 0x1F: clearing bit 5
  // gives 0x0F, setting bit 4 gives 0x1F.
  block[100] = 0x2F;
  AreaServer s = server();
  EXPECT_EQ(handle(s, request(4, block)), emptyAnswer(5));

  // The file is not a plain copy of the request: the address at block offset 22 is repeated at 30,
  // 34 and 158, and the four bytes from 26 become 0xFF.
  Bytes stored = block;
  for (std::size_t at : {30, 34, 158})
    std::copy(address.begin(), address.end(), stored.begin() + at);
  for (std::size_t at = 26; at < 30; ++at) stored[at] = 0xFF;
  EXPECT_EQ(TempFolder::read(root_.file("module/data/rom.bin")),
            std::string(stored.begin(), stored.end()));

  const Bytes answer = handle(s, request(2, {}));
  ASSERT_EQ(answer.size(), 649u);
  EXPECT_EQ(answer[32], 4);
  EXPECT_EQ(std::string(answer.begin() + 33, answer.begin() + 37), name);
  EXPECT_EQ(Bytes(answer.begin() + 54, answer.begin() + 58), Bytes({192, 168, 5, 77}));
  EXPECT_EQ(Bytes(answer.begin() + 58, answer.begin() + 62), Bytes({0xFF, 0xFF, 0xFF, 0x00}));
  EXPECT_EQ(answer[70], 0x1F);
  EXPECT_EQ(answer[71], 0x90);
  EXPECT_EQ(answer[132], 0x1F);  // bit 5 cleared, bit 4 set
  // Block offset 190 was saved as 0, so this value is put in when the answer is built.
  EXPECT_EQ(answer[222], 0xEE);
  EXPECT_EQ(answer[147], sum(answer, 32, 147));
  EXPECT_EQ(answer[223], sum(answer, 32, 223));
  EXPECT_EQ(answer[648], sum(answer, 28, 648));
}

TEST_F(AreaServerTest, TimeAnswerBytes) {
  AreaServer s = server();
  Bytes golden = answerHead(0x29, 7);
  golden.insert(golden.end(), {0x26, 0x03, 0x15, 0x08, 0x30, 0x45, 0x00});
  // The seven data bytes fill offsets 32 to 38, so the sum covers 28 to 38 and becomes byte 39,
  // the last of 40.
  golden.push_back(sum(golden, 28, 39));
  EXPECT_EQ(handle(s, request(0x28, {})), golden);
}

// Add and delete key a card as verification does, whatever form it has.
TEST_F(AreaServerTest, RightsThenVerification) {
  struct Card {
    const char* name;
    uint32_t hi, lo, flags;
  };
  // The flags go into the add request alone; verification and deletion send just the two halves.
  // Each card therefore passes only if the server reaches one key from all three commands.
  const Card cards[] = {
      {"plain", 0, 123, 0},
      {"facility form", 0, (123u << 16) | 45678u, 0},
      {"identity number", 11010119, 900101123, 0},
      {"twenty digits", 1234567890, 987654321, 1},
  };
  for (const Card& c : cards) {
    AreaServer s = server({true, true});
    EXPECT_EQ(handle(s, addRequest(c.hi, c.lo, 5, c.flags)), emptyAnswer(19)) << c.name;
    Bytes answer = handle(s, verifyRequest(c.hi, c.lo, 1));
    EXPECT_EQ(answer[29], 0) << c.name;
    EXPECT_EQ(handle(s, verifyRequest(c.hi, c.lo, 2))[29], 0) << c.name;
    EXPECT_EQ(handle(s, deleteRequest(c.hi, c.lo)), emptyAnswer(21)) << c.name;
    // A deleted card is refused in both directions, unlike an unknown one, which would pass.
    // Checking both rules out a refusal that came merely from the last position.
    EXPECT_EQ(handle(s, verifyRequest(c.hi, c.lo, 1))[29], 11) << c.name;
    EXPECT_EQ(handle(s, verifyRequest(c.hi, c.lo, 2))[29], 11) << c.name;
  }
  // The count of an added right is used up.
  AreaServer s = server({true, true});
  // Two passes are used up by an entry and an exit. The third request is an entry after an exit,
  // so its position is fine and the refusal is 3, not 11.
  handle(s, addRequest(0, 555, 2));
  EXPECT_EQ(remaining("0000000555"), "2");
  EXPECT_EQ(handle(s, verifyRequest(0, 555, 1))[29], 0);
  EXPECT_EQ(handle(s, verifyRequest(0, 555, 2))[29], 0);
  EXPECT_EQ(handle(s, verifyRequest(0, 555, 1))[29], 3);
}

TEST_F(AreaServerTest, ClearDeletesTheFilesInUse) {
  TempFolder::write(root_.file("module/antiback.ini"), "[pos]\r\nx=1\r\n");  // not the server's
  AreaServer s = server({true, true});
  // Creates entries in both tables and, with the refusal checked next, proves that they are in
  // effect before the clear.
  handle(s, deleteRequest(0, 123));
  ASSERT_EQ(handle(s, verifyRequest(0, 123, 1))[29], 11);
  EXPECT_EQ(handle(s, request(24, {})), emptyAnswer(25));
  EXPECT_FALSE(fs::exists(root_.file("host/antiback.ini")));
  EXPECT_FALSE(fs::exists(root_.file("host/remain.ini")));
  EXPECT_TRUE(fs::exists(root_.file("module/antiback.ini")));
  // The same server object must accept the card again, so the clear has to empty what it holds in
  // memory as well as the files. This follows the file checks because a pass writes a position
  // again.
  EXPECT_EQ(handle(s, verifyRequest(0, 123, 1))[29], 0);
  EXPECT_EQ(remaining("0000000123"), std::nullopt);  // unlimited, not counted
}

TEST_F(AreaServerTest, ShortDatagramsGetNothingAndChangeNothing) {
  loopback::CapturedLog log;
  AreaServer s = server({true, true});
  ASSERT_EQ(handle(s, addRequest(0, 123, 5)).size(), 33u);
  Bytes block(192, 0x11);
  ASSERT_EQ(handle(s, request(4, block)).size(), 33u);
  // Taken after the valid add and save, so there is real content that a wrongly accepted datagram
  // could change.
  const std::string antiback = hostFile("antiback.ini"), remain = hostFile("remain.ini");
  const std::string rom = TempFolder::read(root_.file("module/data/rom.bin"));

  // The contents are chosen to leave a trace if applied: card 777 has no entry yet, and deleting
  // card 123 would replace its stored right.
  const Bytes save = request(4, block), add = addRequest(0, 777, 9), remove = deleteRequest(0, 123);
  // A command needs its head and all its data: 224 bytes to save, 56 to add, 40 to delete. The
  // cuts fall below these, two of them just one byte short (223 and 39). The 28-byte cut ends
  // right before the code, and the last datagram is empty.
  const Bytes stray[] = {
      Bytes(save.begin(), save.begin() + 40),
      Bytes(save.begin(), save.begin() + 224 - 1),
      Bytes(add.begin(), add.begin() + 50),
      Bytes(remove.begin(), remove.begin() + 39),
      Bytes(add.begin(), add.begin() + 10),
      Bytes(add.begin(), add.begin() + 28),
      Bytes(),
  };
  for (const Bytes& datagram : stray) EXPECT_TRUE(handle(s, datagram).empty()) << datagram.size();
  EXPECT_EQ(log.count("丢弃"), int(std::size(stray)));
  EXPECT_EQ(hostFile("antiback.ini"), antiback);
  EXPECT_EQ(hostFile("remain.ini"), remain);
  EXPECT_EQ(TempFolder::read(root_.file("module/data/rom.bin")), rom);
  EXPECT_FALSE(value(".\\antiback.ini", "pos", "0000000777"));
}

TEST_F(AreaServerTest, UnsupportedCommandsGetNoAnswer) {
  loopback::CapturedLog log;
  AreaServer s = server();
  const Bytes verify = verifyRequest(0, 123, 1);
  // One byte less than the 49 of a verification request. It is logged as an unsupported command
  // 192, not as a discarded short datagram, and must leave no position behind.
  EXPECT_TRUE(handle(s, Bytes(verify.begin(), verify.end() - 1)).empty());  // 48 bytes
  EXPECT_TRUE(handle(s, request(0x77, Bytes(4, 0))).empty());
  EXPECT_EQ(log.count("不支持的命令字192(0xc0)"), 1);
  EXPECT_EQ(log.count("不支持的命令字119(0x77)"), 1);
  EXPECT_FALSE(position("0000000123"));
}

// The tables are written back in the background while the requests go on,
// and at the stop the files are byte for byte what the profile functions
// would have made of each change, written at once (the reference, in a
// folder of its own): keys replaced in place, new ones inserted in their
// section before a following section's blank line, a new file and section
// for the counts.
TEST_F(AreaServerTest, WrittenBackInTheBackgroundTheFilesKeepTheFormOfWritesAtOnce) {
  const std::string start = "; site\r\n[pos]\r\n0000000001=3\r\n\r\n[notes]\r\nkept=1\r\n";
  TempFolder::write(root_.file("host/antiback.ini"), start);
  TempFolder reference;
  TempFolder::write(reference.file("antiback.ini"), start);
  // Makes the same change in the reference file through the profile functions. Calls must follow
  // the order of the server's changes, since new keys land in the file in the order they are first
  // written.
  auto old = [&](const char* file, const char* section, uint32_t card, const std::string& value) {
    char key[16];
    std::snprintf(key, sizeof key, "%010u", card);
    ASSERT_TRUE(platform::profileWriteString(section, key, value, reference.file(file)));
  };
  // Built by hand because server() uses a delay of 0, which would leave no background writing to
  // test.
  AreaServer::Environment e;
  e.localAddresses = [] { return std::vector<std::string>(); };
  e.clock = [](uint8_t* out) { std::memset(out, 0, 7); };
  e.rightMode = [] { return 2; };
  {
    // The inner scope matters: leaving it destroys the server, which is the stop that writes out
    // what is pending. The files are compared only after that.
    AreaServer s({true, true}, e, std::chrono::milliseconds(5));
    for (uint32_t card = 1000; card < 3000; ++card) {
      // Card 1050 meets all three conditions: the add stores 0 and 2, the entry 2 and 1, the exit
      // 1 and 0, the delete -1 and 0. Cards without rights never get a line in remain.ini.
      const bool rights = card % 10 == 0;
      if (rights) {
        ASSERT_EQ(handle(s, addRequest(0, card, 2)).size(), 33u);
        old("antiback.ini", "pos", card, "0");
        old("remain.ini", "remain", card, "2");
      }
      ASSERT_EQ(handle(s, verifyRequest(0, card, 1))[29], 0) << card;
      old("antiback.ini", "pos", card, "2");
      if (rights) old("remain.ini", "remain", card, "1");
      if (card % 7 == 0) {
        ASSERT_EQ(handle(s, verifyRequest(0, card, 2))[29], 0) << card;
        old("antiback.ini", "pos", card, "1");
        if (rights) old("remain.ini", "remain", card, "0");
      }
      if (card % 50 == 0) {
        ASSERT_EQ(handle(s, deleteRequest(0, card)).size(), 33u);
        old("antiback.ini", "pos", card, "-1");
        // Every multiple of 50 is also a multiple of 10, so a deleted card already has a count
        // here and this replaces its value in place.
        old("remain.ini", "remain", card, "0");
      }
    }
    ASSERT_EQ(handle(s, verifyRequest(0, 1, 2))[29], 0) << "the exempt card";
  }
  EXPECT_EQ(hostFile("antiback.ini"), TempFolder::read(reference.file("antiback.ini")));
  EXPECT_EQ(hostFile("remain.ini"), TempFolder::read(reference.file("remain.ini")));
}

// The endpoint on the area-server port: off, it logs and ignores every
// datagram; on, it counts each and answers its sender.
class AreaEndpointTest : public AreaServerTest {
 protected:
  void SetUp() override {
    AreaServerTest::SetUp();
    // Port 0 lets the system pick a free port, so runs side by side do not collide.
    ASSERT_EQ(peer_.open(loopback::loopbackAddr(0), PF_INET), 0);
  }
  void TearDown() override {
    peer_.close();
    AreaServerTest::TearDown();
  }
  // Sends the datagram to a new endpoint and lets it handle it; the answer,
  // empty when none came within 300 ms.
  std::string exchange(BizHandler& biz, const Bytes& datagram) {
    auto* endpoint =
        new Antiback_Endpoint(loopback::loopbackAddr(0), biz.settings, areaServerFor(biz.settings));
    // The endpoint was opened on port 0 too, so its real port has to be asked for before anything
    // can be sent to it.
    ACE_INET_Addr at;
    endpoint->socket().get_local_addr(at);
    peer_.send(datagram.data(), datagram.size(), at);
    // Called directly instead of through a reactor, so the datagram is handled on this thread and
    // an answer has been sent before the receive below begins.
    endpoint->handle_input(endpoint->get_handle());
    endpoint->handle_close(ACE_INVALID_HANDLE, 0);
    char buffer[2048];
    ACE_INET_Addr from;
    ACE_Time_Value limit(0, 300000);
    const ssize_t n = peer_.recv(buffer, sizeof buffer, from, 0, &limit);
    // A timeout or an error gives a value below zero, and both are reported as no answer.
    return n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
  }
  ACE_SOCK_Dgram peer_;
};

TEST_F(AreaEndpointTest, OffItLogsAndIgnoresEveryDatagram) {
  loopback::CapturedLog log;
  ListChecks lists;
  BizHandler biz(lists, "/nonexistent/config.ini");
  // The counter is compared with its value at the start, not with a fixed number, since it may
  // have moved before this test.
  const uint32_t before = packageSequence();
  EXPECT_EQ(exchange(biz, verifyRequest(0, 123, 1)), "");
  EXPECT_EQ(exchange(biz, request(2, {})), "");
  EXPECT_EQ(packageSequence(), before);
  EXPECT_EQ(log.count("来自 127.0.0.1 的搜索/验证请求被忽略。服务未启用"), 2);
  EXPECT_FALSE(fs::exists(root_.file("host/antiback.ini")));
}

TEST_F(AreaEndpointTest, OnItCountsAndAnswersTheSender) {
  ListChecks lists;
  BizHandler biz(lists, "/nonexistent/config.ini");
  biz.settings.commonEnableAreaServer = 1;
  const uint32_t before = packageSequence();
  EXPECT_EQ(exchange(biz, verifyRequest(0, 123, 1)).size(), 33u);
  EXPECT_EQ(exchange(biz, request(2, {})).size(), 649u);
  // Too short even for the head, so it gets no answer, yet it counts: three datagrams raise the
  // counter by 3 although only two were answered.
  EXPECT_EQ(exchange(biz, Bytes(10, 0x55)), "");
  EXPECT_EQ(packageSequence(), before + 3);
  EXPECT_EQ(position("0000000123"), "2");
}

}  // namespace
