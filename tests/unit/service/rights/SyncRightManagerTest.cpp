// The rights synchronisation on a temporary folder with a fake monotonic
// clock: packets of up to 30 records, their bytes, the results, the files
// and the keys that may not name any.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "service/rights/RightsFiles.h"
#include "service/rights/SyncRightManager.h"
#include "support/LoopbackFixtures.h"
#include "support/TempFolder.h"
#include "utility/codec/ByteOrder.h"
#include "utility/log/WriteFile.h"
#include "utility/text/PathHelpers.h"
#include "utility/text/TextHelpers.h"
#include "utility/wire/RightsEntry.h"

using namespace tavok;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A rights line of card `card` with sequence number `sequence`.
std::string line(uint32_t sequence, uint32_t card) {
  RightsEntry entry;
  entry.card.lo = card;
  entry.remaining = 5;
  return rightsEntryText(sequence, entry, false);
}

// Card numbers run up from firstCard, one per line, so the first card in a packet shows where it
// starts in the file: with 1000, the 31st line is card 1030.
std::string lines(int count, uint32_t firstCard = 1000) {
  std::string text;
  for (int i = 0; i < count; ++i) text += line(1, firstCard + uint32_t(i)) + "\r\n";
  return text;
}

// Blank pieces are left out, so the empty piece after the final line break does not count as a
// line.
int lineCount(const std::string& text) {
  int n = 0;
  for (const std::string& piece : splitText(text, "\n"))
    if (!trim(piece, " \r\n\t").empty()) ++n;
  return n;
}

// The tests play both sides: queue() appends to the pending file as an outside writer, request()
// asks for a packet and result() reports how the device fared. The manager's clock reads now_, so
// time passes only when a test adds to it.
class SyncRights : public ::testing::Test {
 protected:
  SyncRights() : manager_(options(), [this] { return now_; }) {}

  SyncRightManager::Options options() const {
    SyncRightManager::Options o;
    o.folder = folder();
    return o;
  }
  // Path texts as the library takes them (GBK, the literals here are GBK).
  std::string folder() const { return root_.path() + "/权限同步"; }
  std::string pending(const std::string& key = "DEV01") const {
    return rightsPendingFileName(folder(), key);
  }
  std::string processing(const std::string& key = "DEV01") const {
    return rightsProcessingFileName(folder(), key);
  }
  // Opened for appending, so several calls build up one file; the folder is created here because
  // the fixture does not create it.
  void queue(const std::string& text, const std::string& key = "DEV01") {
    platform::createFolder(folder());
    ASSERT_EQ(writeFile(pending(key), text, "ab"), 0);
  }
  // A positive return is the packet's size in bytes, 0 means there is nothing to send and -1 means
  // no packet is given.
  int request(Bytes& packet, const std::string& key = "DEV01") {
    return manager_.getRights(key + "|1|2", packet);
  }
  int request(const std::string& key = "DEV01") {
    Bytes packet;
    return request(packet, key);
  }
  // For a success the return is the number of lines still to send after this packet; -1 means the
  // result was not taken.
  int result(const std::string& code, const std::string& key = "DEV01") {
    return manager_.ackRights(key + "|1|2|" + code);
  }
  // Every result log of an ASCII key, joined in name order.
  std::string logs(const std::string& key = "DEV01") const {
    std::vector<fs::path> names;
    std::error_code ignored;
    // The error code makes a missing log folder an empty range instead of an exception, so
    // "nothing logged" reads as an empty text. The rfind at position 0 is a prefix test on the
    // key.
    for (const auto& e : fs::directory_iterator(platform::systemPath(folder() + "/log"), ignored))
      if (e.path().filename().string().rfind(key + "-", 0) == 0) names.push_back(e.path());
    std::sort(names.begin(), names.end());
    std::string text;
    for (const fs::path& name : names) text += TempFolder::read(name.string());
    return text;
  }

  // The manager's constructor uses options(), which reads root_, and its clock reads now_. Members
  // are built in the order of declaration, so both must stay above manager_.
  TempFolder root_;
  int64_t now_ = 1000000;  // ms
  SyncRightManager manager_;
};

TEST_F(SyncRights, SeventyFiveLinesGoOutInThreePackets) {
  queue(lines(75));
  Bytes packet;
  // A packet is a 20-byte header and 28 bytes for each record: 20 + 28 * 30 = 860 bytes when full.
  ASSERT_EQ(request(packet), 20 + 28 * 30);
  EXPECT_EQ(packet[19], 30);
  EXPECT_EQ(fileSizeOf(pending()), 0);  // moved, and made again empty
  EXPECT_EQ(lineCount(readFile(processing())), 75);

  // A result for a full packet counts only when more than 3 s have passed, so the clock moves 4 s
  // first.
  now_ += 4000;
  EXPECT_EQ(result("0"), 45);
  EXPECT_EQ(lineCount(readFile(processing())), 45);

  ASSERT_EQ(request(packet), 20 + 28 * 30);
  EXPECT_EQ(le32(packet.data() + 20 + 4 + 4), 1030u);  // the first card of the second packet
  now_ += 4000;
  EXPECT_EQ(result("0"), 15);
  EXPECT_EQ(lineCount(readFile(processing())), 15);

  ASSERT_EQ(request(packet), 20 + 28 * 15);
  EXPECT_EQ(packet[19], 15);
  EXPECT_EQ(result("0"), 0);  // not a full packet: taken at once
  EXPECT_EQ(lineCount(readFile(processing())), 0);
  // The lines sent in all three packets are logged, 30 + 30 + 15, none lost or doubled between
  // packets.
  EXPECT_EQ(lineCount(logs()), 75);
  EXPECT_EQ(request(), 0);  // nothing left: no packet
}

TEST_F(SyncRights, EarlyResultOfAFullPacketAndTheRepeatGuard) {
  queue(lines(31));
  Bytes first, again;
  ASSERT_EQ(request(first), 20 + 28 * 30);
  now_ += 2000;
  EXPECT_EQ(result("0"), -1);  // within 3 s of a full packet: not taken
  EXPECT_EQ(lineCount(readFile(processing())), 31);
  ASSERT_EQ(request(again), 20 + 28 * 30);  // the result cleared the guard
  EXPECT_EQ(again, first);
  now_ += 5000;
  EXPECT_EQ(request(again), -1);  // repeat within 10 s: ignored
  // The last packet went out at 2 s and the refused request came at 7 s. Now it is 12 s, so the 10
  // s run from the last packet sent; a refused request does not start them again.
  now_ += 5000;
  ASSERT_EQ(request(again), 20 + 28 * 30);
  EXPECT_EQ(again, first);
  EXPECT_EQ(logs(), "");
}

TEST_F(SyncRights, GuardsAtTheirEdges) {
  queue(lines(30));
  ASSERT_EQ(request(), 20 + 28 * 30);
  // The two limits differ at their edge: a repeat is answered at exactly 10000 ms, while a result
  // is still refused at exactly 3000 ms and taken at 3001.
  now_ += 9999;
  EXPECT_EQ(request(), -1);
  now_ += 1;
  ASSERT_EQ(request(), 20 + 28 * 30);
  now_ += 3000;
  EXPECT_EQ(result("0"), -1);  // 3 s after the packet: still too soon
  // The refused result has lifted the repeat guard, so this packet goes out at once, and the 3001
  // ms below count from it.
  ASSERT_EQ(request(), 20 + 28 * 30);
  now_ += 3001;
  EXPECT_EQ(result("0"), 0);
}

TEST_F(SyncRights, OneLinePacketBytes) {
  queue(
      "【序号=0000000002;卡号=0000000123;生效时间=2026-03-15 08:30:00;"
      "失效时间=2027-01-01 23:59:59;时段=1;读头=2;次数余额=5;位置=内部;类型=3;反潜回=1;"
      "包裹=0;欠费=0;用户标志1=0;用户标志2=0;用户标志3=0;】\r\n");
  Bytes packet;
  ASSERT_EQ(request(packet), 48);
  // clang-format off
  const Bytes expected = {
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
      0xDD, 0xDD, 0x1C, 0x01,                          // header: record size 28, one record
      0xDD, 0x02, 0x01, 0x00,                          // mark, operation 2, count 1, index 0
      0,    0,    0,    0,    0x7B, 0,    0,    0,     // card hi, lo = 123
      0x6F, 0x34, 0xC0, 0x43, 0x21, 0x36, 0x7D, 0xBF,  // from, until (packed, little-endian)
      0x01, 0x02, 0x05, 0x00, 0x40, 0x00, 0x00, 0x38,  // zone 1, reader 2, 5 left, flags
  };
  // clang-format on
  EXPECT_EQ(packet, expected);
}

TEST_F(SyncRights, OperationComesFromTheSequenceField) {
  // Sequence 7 is outside 1 to 4 and goes out as operation 1; the other four values pass
  // unchanged.
  for (uint32_t sequence : {1u, 2u, 3u, 4u, 7u}) queue(line(sequence, 100 + sequence) + "\n");
  Bytes packet;
  ASSERT_EQ(request(packet), 20 + 28 * 5);
  const uint8_t operations[] = {1, 2, 3, 4, 1};
  for (int i = 0; i < 5; ++i) {
    // Within a record, byte 1 is the operation, byte 2 the remaining count that line() sets to 5,
    // and byte 3 the record's index in the packet, from 0.
    EXPECT_EQ(packet[20 + 28 * i + 1], operations[i]) << i;
    EXPECT_EQ(packet[20 + 28 * i + 2], 5);
    EXPECT_EQ(packet[20 + 28 * i + 3], i);
  }
}

TEST_F(SyncRights, UnreadableLinesAreLoggedFirstAndDroppedAtTheNextSuccess) {
  // Three good lines, two unreadable ones and two blank ones: the blank ones are neither sent nor
  // logged.
  queue(line(1, 1) + "\n坏行一\n" + line(1, 2) + "\n\n  \n坏行二\n" + line(1, 3) + "\n");
  const std::string before = readFile(pending());
  Bytes packet;
  ASSERT_EQ(request(packet), 20 + 28 * 3);

  EXPECT_EQ(result("1"), 1);  // a failure changes nothing
  EXPECT_EQ(readFile(processing()), before);
  EXPECT_EQ(logs(), "");

  ASSERT_EQ(request(packet), 20 + 28 * 3);  // sent again
  EXPECT_EQ(result("0"), 0);
  EXPECT_EQ(readFile(processing()), "");
  // The unreadable lines come first in the log although they stood between the good ones; within
  // each group the order of the file is kept.
  EXPECT_EQ(logs(),
            "同步操作失败，数据=坏行一\n同步操作失败，数据=坏行二\n"
            "同步操作成功，数据=" +
                line(1, 1) + "\n同步操作成功，数据=" + line(1, 2) +
                "\n同步操作成功，数据=" + line(1, 3) + "\n");
  EXPECT_EQ(result("0"), -1);  // no packet in flight
}

TEST_F(SyncRights, OnlyUnreadableLinesGiveNoPacketAndAreLogged) {
  queue("坏行\n");
  // No packet goes out, so no result will follow to clear the file; the request itself must log
  // the line and empty the processing file, or the bad line would block the key.
  EXPECT_EQ(request(), -1);
  EXPECT_EQ(readFile(processing()), "");
  EXPECT_EQ(logs(), "同步操作失败，数据=坏行\n");
}

TEST_F(SyncRights, ProcessingFileIsRefilledOnlyOnceEmpty) {
  queue(lines(2, 10));
  ASSERT_EQ(request(), 20 + 28 * 2);
  queue(lines(1, 20));  // appended while the packet is in flight
  // The 0 counts the processing file alone. The line of card 20 is still in the pending file and
  // moves over with the next request.
  EXPECT_EQ(result("0"), 0);
  Bytes packet;
  ASSERT_EQ(request(packet), 20 + 28);
  EXPECT_EQ(le32(packet.data() + 28), 20u);
}

TEST_F(SyncRights, LineAppendedDuringTheHandOverSurvives) {
  queue(lines(1, 10));
  SyncRightManager::Options o = options();
  o.afterMove = [this] { queue(lines(1, 20)); };
  SyncRightManager manager(o, [this] { return now_; });
  Bytes packet;
  ASSERT_EQ(manager.getRights("DEV01|1|2", packet), 20 + 28);
  EXPECT_EQ(readFile(pending()), lines(1, 20));
}

TEST_F(SyncRights, LineWrittenThroughADescriptorOpenedBeforeTheMoveSurvives) {
  queue(lines(1, 10));
  // A writer that opened the pending file before the move writes into the
  // processing file afterwards.
  const int writer = ::open(platform::systemPath(pending()).c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(request(), 20 + 28);
  const std::string late = lines(1, 20);
  // The descriptor follows the file, not its name, so this lands behind the line already sent.
  ASSERT_EQ(::write(writer, late.data(), late.size()), ssize_t(late.size()));
  ::close(writer);
  // The success must remove just the lines of the packet. Emptying the whole file would lose the
  // late line, which the returned 0 does not count.
  EXPECT_EQ(result("0"), 0);
  EXPECT_EQ(readFile(processing()), late);
  Bytes packet;
  // The pending file is empty by now, so this packet is built from what was left in the processing
  // file.
  ASSERT_EQ(request(packet), 20 + 28);
  EXPECT_EQ(le32(packet.data() + 28), 20u);
}

TEST_F(SyncRights, SuccessesInOneSecondKeepBothLogs) {
  queue(lines(1, 10));
  ASSERT_EQ(request(), 20 + 28);
  ASSERT_EQ(result("0"), 0);
  queue(lines(1, 20));
  ASSERT_EQ(request(), 20 + 28);
  ASSERT_EQ(result("0"), 0);
  // Since logs() joins the files in name order, a later log must neither replace the earlier one
  // nor sort before it.
  EXPECT_EQ(logs(),
            "同步操作成功，数据=" + line(1, 10) + "\n同步操作成功，数据=" + line(1, 20) + "\n");
}

TEST_F(SyncRights, KeysThatCannotNameAFileTouchNothing) {
  loopback::CapturedLog log;
  const std::string keys[] = {"../x",
                              "a/b",
                              "a\\b",
                              "",
                              std::string("a\x01"
                                          "b"),
                              std::string("a\0b", 3),
                              "..",
                              std::string(201, 'k'),
                              "\xff",  // no GBK byte: it would reach the file system as '?'
                              "门禁\xff"
                              "01"};
  for (const std::string& key : keys) {
    Bytes packet{1, 2, 3};
    EXPECT_EQ(manager_.getRights(key + "|1|2", packet), -1) << key;
    EXPECT_TRUE(packet.empty());
    EXPECT_EQ(manager_.ackRights(key + "|1|2|0"), -1) << key;
  }
  EXPECT_EQ(log.count("本次同步权限参数错误"), 2 * int(std::size(keys)));
  EXPECT_TRUE(fs::is_empty(root_.path()));
  // Nor does the keep-alive's check look outside the folder.
  platform::createFolder(folder());
  ASSERT_EQ(writeFile(root_.path() + "/x-待处理.txt", lines(1)), 0);
  EXPECT_TRUE(rightsWaiting("x", root_.path()));
  EXPECT_FALSE(rightsWaiting("../x", folder()));
}

// A byte that does not convert would become '?' in the file name: the key
// "?" and every such key would share one set of files.
TEST_F(SyncRights, AKeyThatDoesNotConvertLeavesTheKeyItWouldMeetAlone) {
  queue(lines(2), "?");
  const std::string before = readFile(pending("?"));
  Bytes packet;
  EXPECT_EQ(request(packet, "\xff"), -1);
  EXPECT_TRUE(packet.empty());
  EXPECT_EQ(result("0", "\xff"), -1);
  EXPECT_FALSE(rightsWaiting("\xff", folder()));
  EXPECT_EQ(readFile(pending("?")), before);
  EXPECT_FALSE(platform::pathExists(processing("?")));
  EXPECT_EQ(request("?"), 20 + 2 * 28);  // the key's own rights are still whole
}

TEST_F(SyncRights, PlainNamesOfAnyScriptAreKeys) {
  const std::vector<std::string> keys = {"门禁01", "DEV.01", "dev-01_a", std::string(200, 'k')};
  for (const std::string& key : keys) {
    EXPECT_FALSE(rightsWaiting(key, folder())) << key;
    queue(lines(1), key);
    EXPECT_TRUE(rightsWaiting(key, folder())) << key;
    EXPECT_EQ(request(key), 20 + 28) << key;
    EXPECT_EQ(result("0", key), 0) << key;
    EXPECT_FALSE(rightsWaiting(key, folder())) << key;  // both files there, and empty
    EXPECT_TRUE(platform::pathExists(processing(key)));
  }
}

TEST_F(SyncRights, TooFewFieldsAreRefused) {
  queue(lines(1));
  Bytes packet;
  EXPECT_EQ(manager_.getRights("DEV01|1", packet), -1);
  // The fields are checked before any file is moved, so the queued line is still there for the
  // valid request.
  EXPECT_FALSE(platform::pathExists(processing()));
  ASSERT_EQ(request(), 20 + 28);
  // A result needs four fields. This one is refused without dropping the packet in flight, which
  // the next line can still confirm.
  EXPECT_EQ(manager_.ackRights("DEV01|1|0"), -1);
  EXPECT_EQ(result("0"), 0);
}

}  // namespace
