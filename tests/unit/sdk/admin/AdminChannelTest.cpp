#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/HostCommand.h"
#include "sdk/admin/AdminReply.h"
#include "sdk/admin/DeviceAddress.h"
#include "sdk/admin/PendingReplies.h"
#include "sdk/admin/SearchReply.h"
#include "sdk/reports/HostCallbacks.h"

using namespace tavok;

namespace {

TEST(DeviceAddress, StrictDottedQuadWithOptionalPort) {
  struct Row {
    const char* text;
    bool ok;
    uint32_t ip;
    uint16_t port;
  };
  const Row rows[] = {
      {"192.168.1.10", true, 0xC0A8010A, 65534},
      {"192.168.1.10:50000", true, 0xC0A8010A, 50000},
      {"255.255.255.255", true, 0xFFFFFFFF, 65534},
      {"127.0.0.2:x", true, 0x7F000002, 0},  // the port is read as atoi reads it
      {"", false, 0, 0},
      {"0.0.0.0", false, 0, 0},
      {"0.0.0.0:65534", false, 0, 0},
      {"abc", false, 0, 0},  // never the broadcast address
      {"1.2.3", false, 0, 0},
      {"1.2.3.4.5", false, 0, 0},
      {"256.1.1.1", false, 0, 0},
      {" 1.2.3.4", true, 0x01020304, 65534},  // blanks around the address are trimmed
      {"1.2.3.4 ", true, 0x01020304, 65534},
      {"\t192.168.1.10:50000 ", true, 0xC0A8010A, 50000},
      {"  ", false, 0, 0},
      {"1.2. 3.4", false, 0, 0},  // but not inside it
      {"1.2.3.4 :80", false, 0, 0},
      {"0x7f.0.0.1", false, 0, 0},
      {"1..2.3", false, 0, 0},
  };
  for (const Row& row : rows) {
    DeviceAddress address;
    EXPECT_EQ(parseDeviceAddress(row.text, 65534, address), row.ok) << row.text;
    if (row.ok) {
      EXPECT_EQ(address.ip, row.ip) << row.text;
      EXPECT_EQ(address.port, row.port) << row.text;
    }
  }
}

// A reply frame with the given sequence and code.
std::vector<uint8_t> reply(uint16_t sequence, uint8_t code, uint8_t status = 1,
                           std::vector<uint8_t> data = {}) {
  std::vector<uint8_t> f(16, 0xAA);
  f.insert(f.end(), 8, 0xFF);
  // These eight bytes sit at offsets 24 to 31, so data starts at 32. The sequence is stored low
  // byte first but the data length high byte first: sequence 300 becomes 2C 01, and length 616
  // becomes 02 68.
  f.insert(f.end(), {0x00, 0x01, uint8_t(sequence), uint8_t(sequence >> 8), code, status,
                     uint8_t(data.size() >> 8), uint8_t(data.size())});
  f.insert(f.end(), data.begin(), data.end());
  // The last byte is a constant 0, not a computed sum. A frame with n data bytes is therefore 33 +
  // n bytes long.
  f.push_back(0);
  return f;
}

// True means that a waiting command took the frame, false that it was left unclaimed.
bool offer(const std::vector<uint8_t>& f, const char* sender,
           ReplyRoad road = ReplyRoad::AdminSocket) {
  return PendingReplies::instance().deliver(f.data(), int(f.size()), sender, road);
}

TEST(PendingReplies, AReplyCompletesOnlyTheCommandItAnswers) {
  PendingReplies& table = PendingReplies::instance();
  auto a = table.expect({100, 0x7F000002, {0x29}});
  // The second ticket waits for the same code but differs in address and sequence, so a reply that
  // mixes the two commands must complete neither.
  auto b = table.expect({101, 0x7F000003, {0x29}});
  EXPECT_FALSE(offer(reply(100, 0x29), "127.0.0.3:65534"));  // B's address, A's sequence
  EXPECT_FALSE(offer(reply(100, 0x27), "127.0.0.2:65534"));  // not a get-time reply
  EXPECT_FALSE(offer(reply(99, 0x29), "127.0.0.2:65534"));   // an older command's
  // Each of the three frames above is wrong in a single respect for this ticket: sender, code or
  // sequence. One mismatch is enough to refuse a reply.
  EXPECT_FALSE(a->done());
  EXPECT_TRUE(offer(reply(100, 0x29, 1, {0x26, 0x03}), "127.0.0.2:65534"));
  EXPECT_TRUE(a->done());
  EXPECT_FALSE(b->done());
  EXPECT_EQ(a->reply().data, (std::vector<uint8_t>{0x26, 0x03}));
  EXPECT_FALSE(offer(reply(100, 0x29), "127.0.0.2:65534"));  // a duplicate finds it done
  // Dropping a ticket ends its wait. Command 101 was never answered, yet its correct reply is
  // refused afterwards and the table is empty again.
  a.reset();
  b.reset();
  EXPECT_FALSE(offer(reply(101, 0x29), "127.0.0.3:65534"));  // late: nobody waits
  EXPECT_EQ(table.waitingCount(), 0u);
}

TEST(PendingReplies, UnechoedRepliesGoToTheOldestOnTheAdministrationSocketOnly) {
  PendingReplies& table = PendingReplies::instance();
  // These two wait for the same address and the same code, so a reply with sequence 0xFFFF fits
  // both and only the order of the expect calls decides.
  auto older = table.expect({200, 0x7F000002, {0x13}});
  auto newer = table.expect({201, 0x7F000002, {0x13}});
  auto elsewhere = table.expect({202, 0x7F000004, {0x13}});
  EXPECT_FALSE(offer(reply(0xFFFF, 0x13), "127.0.0.2:50000", ReplyRoad::ServiceEndpoint));
  EXPECT_FALSE(offer(reply(0xFFFF, 0x13), "127.0.0.9:65534"));  // a third sender
  EXPECT_TRUE(offer(reply(0xFFFF, 0x13), "127.0.0.2:65534"));
  EXPECT_TRUE(older->done());
  EXPECT_FALSE(newer->done());
  EXPECT_FALSE(elsewhere->done());
}

TEST(PendingReplies, ABroadcastDestinationAcceptsAnySender) {
  auto ticket = PendingReplies::instance().expect({300, kLimitedBroadcast, {0x43}});
  // With the broadcast address as destination the sender cannot be known beforehand, so sequence
  // and code have to identify the reply.
  EXPECT_TRUE(offer(reply(300, 0x43), "10.1.2.3:65534"));
  EXPECT_TRUE(ticket->done());
}

// Reports that reach the host callback.
std::mutex gReportsMutex;
std::vector<std::pair<int, std::string>> gReports;
int recordReport(int kind, const char* text) {
  std::lock_guard<std::mutex> lock(gReportsMutex);
  // The text is copied into a string here, so the record does not depend on the caller's buffer
  // after the callback returns.
  gReports.emplace_back(kind, text);
  return 0;
}

class SearchReports : public ::testing::Test {
 protected:
  void SetUp() override {
    gReports.clear();
    setHostCallback(CallbackSlot::Cdecl, recordReport);
  }
  void TearDown() override { setHostCallback(CallbackSlot::Cdecl, nullptr); }
};

void putLe32(std::vector<uint8_t>& f, std::size_t at, uint32_t v) {
  // Low byte first, so -160 (0xFFFFFF60) is stored as 60 FF FF FF.
  for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
}

// A search answer laid out field by field.
std::vector<uint8_t> searchAnswer(uint8_t layout, const char* serial) {
  // With 616 data bytes the frame is 649 bytes long. The device name begins the data, with its
  // length at offset 32 and its characters from 33.
  std::vector<uint8_t> f = reply(0x1234, 0x03, 1, std::vector<uint8_t>(616));
  f[32] = 5;
  std::memcpy(&f[33], "Gate1", 5);
  f[54] = 127, f[55] = 0, f[56] = 41, f[57] = 7;
  f[70] = 0xFF, f[71] = 0xFE;  // 65534
  f[75] = 0x01, f[77] = 0x02;  // device number 258
  // At most 16 characters are copied and no terminator is added. A shorter serial leaves zeros
  // behind it.
  std::memcpy(&f[84], serial, strnlen(serial, 16));
  f[132] = layout;
  // The numbers equal their own offsets, so a report shows which position was read. The one at 160
  // is negative to prove that it is read as signed.
  putLe32(f, 148, 148), putLe32(f, 156, 156), putLe32(f, 160, uint32_t(-160));
  putLe32(f, 224, 224), putLe32(f, 232, 232), putLe32(f, 236, 236);
  return f;
}

TEST_F(SearchReports, EveryAnswerIsReportedWithItsLayout) {
  std::vector<uint8_t> older = searchAnswer(0x00, "1234567890123456");
  older.pop_back();  // 648 bytes: no checksum is looked at
  processAdminReply(older.data(), int(older.size()), "127.0.41.7:65534");
  std::vector<uint8_t> newer = searchAnswer(0x10, "1234567890123456");
  processAdminReply(newer.data(), int(newer.size()), "");
  std::vector<uint8_t> binary = searchAnswer(0x00, "12345678x");
  // Eight raw bytes replace the start of the digits, and the x stays at offset 92. The serial is
  // then read as two words, high byte first, each giving its last eight digits with leading zeros:
  // 999,999,999 gives 99999999 and 7 gives 00000007.
  binary[84] = 0x3B, binary[85] = 0x9A, binary[86] = 0xC9, binary[87] = 0xFF;  // 999,999,999
  binary[88] = 0, binary[89] = 0, binary[90] = 0, binary[91] = 7;
  processAdminReply(binary.data(), int(binary.size()), "127.0.41.8:65534");
  // Cut to 200 bytes, the answer is dropped, which is why four calls leave three reports.
  std::vector<uint8_t> shortAnswer(older.begin(), older.begin() + 200);
  processAdminReply(shortAnswer.data(), int(shortAnswer.size()), "127.0.41.9:65534");

  std::lock_guard<std::mutex> lock(gReportsMutex);
  ASSERT_EQ(gReports.size(), 3u);
  EXPECT_EQ(gReports[0].first, kFindDeviceKind);
  EXPECT_EQ(gReports[0].second,
            "Gate1|258|127.0.41.7:65534|1234567890123456|156|148|-160|127.0.41.7:65534");
  // Layout 0x10: numbers from 232, 224, 236; the serial as two words.
  EXPECT_EQ(gReports[1].second,
            "Gate1|258|127.0.41.7:65534|"
            "2537349292745528|232|224|236|");  // 0x31323334, 0x35363738
  EXPECT_EQ(gReports[2].second,
            "Gate1|258|127.0.41.7:65534|"
            "9999999900000007|156|148|-160|127.0.41.8:65534");
}

// A device name can add neither fields nor lines to the report.
TEST_F(SearchReports, ADeviceNameWithSeparatorsKeepsTheFieldCount) {
  std::vector<uint8_t> answer = searchAnswer(0x00, "1234567890123456");
  // The length counts the separators too. Each of the bar, the carriage return and the line feed
  // becomes one blank, so the name keeps its seven characters.
  answer[32] = 7;
  std::memcpy(&answer[33], "G|a\r\nte", 7);
  processAdminReply(answer.data(), int(answer.size()), "127.0.41.7:65534");
  std::lock_guard<std::mutex> lock(gReportsMutex);
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_EQ(gReports[0].second,
            "G a  te|258|127.0.41.7:65534|1234567890123456|156|148|-160|127.0.41.7:65534");
}

TEST_F(SearchReports, NonReplyDataAndUnmatchedRepliesAreIgnored) {
  const std::string wake = "xxx";
  processAdminReply(reinterpret_cast<const uint8_t*>(wake.data()), 3, "127.0.0.1:1");
  std::vector<uint8_t> notHeader = reply(1, 0x03, 1, std::vector<uint8_t>(616));
  // Offset 20 lies inside the run of eight 0xFF bytes. One wrong byte there rejects a frame that
  // otherwise has the code and size of a search answer.
  notHeader[20] = 0;
  processAdminReply(notHeader.data(), int(notHeader.size()), "127.0.0.1:1");
  // No ticket waits for sequence 777, and code 0x13 is not a search answer, so nothing is
  // reported.
  std::vector<uint8_t> ack = reply(777, 0x13);
  processAdminReply(ack.data(), int(ack.size()), "127.0.0.1:1");
  processAdminReply(ack.data(), 0, "127.0.0.1:1");
  std::lock_guard<std::mutex> lock(gReportsMutex);
  EXPECT_TRUE(gReports.empty());
}

TEST(ConnectionList, RecordsAreCutAtTheirFirstColon) {
  // Cutting at the first colon removes the port and everything after it. A record that starts with
  // a colon and one without a colon both vanish from the result.
  EXPECT_EQ(connectedDevicesText(""), "");
  EXPECT_EQ(connectedDevicesText("G1,7,127.0.0.2:4001,0,2024-01-02 03:04:05;"
                                 ",,127.0.0.3:4002,1,2024-01-02 03:04:05;"
                                 ":odd,1;no colon;"),
            "G1,7,127.0.0.2;,,127.0.0.3;");
}

}  // namespace
