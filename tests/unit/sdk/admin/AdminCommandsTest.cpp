// Controller commands over the administration socket (and over a service
// endpoint) against simulated controllers on their own loopback addresses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AdminResponder.h"
#include "LoopbackAddress.h"
#include "SimController.h"
#include "SimFleet.h"
#include "sdk/CallResultText.h"
#include "sdk/HostCommand.h"
#include "sdk/ReplyTimeout.h"
#include "sdk/admin/AdminChannel.h"
#include "sdk/admin/AdminReply.h"
#include "sdk/admin/SearchReply.h"
#include "sdk/reports/HostCallbacks.h"
#include "utility/net/SocketBase.h"
#include "utility/net/StreamManager.h"
#include "utility/wire/CardNumber.h"
#include "utility/wire/RightsEntry.h"

using namespace tavok;

using namespace tavoksim;

namespace {

// Goes through the library's own command table and handlers, so field checks, sending and waiting
// for the reply are all exercised.
std::string call(int cmdcode, const std::string& params) {
  return runHostCommand(cmdcode, params.c_str());
}

// The administration socket and its receive thread, as command 0 opens them.
class AdminChannel {
 public:
  AdminChannel() {
    ok = openAdminSocket(true, nullptr) == 0;
    // Set before the thread starts, so that the receive loop cannot find the flag still false.
    adminReceiveRunning() = true;
    thread_ = std::thread(adminReceiveThread, processAdminReply);
  }
  ~AdminChannel() {
    // The order matters: clear the flag, wake the thread out of a blocking receive so that it can
    // notice, join it, and only then close the socket it was using.
    adminReceiveRunning() = false;
    wakeAdminSocket();
    thread_.join();
    closeAdminSocket();
    // Command 91 changes this timeout for the whole process, so it is put back for the next test.
    replyTimeoutMs = kDefaultReplyTimeoutMs;
  }
  bool ok = false;

 private:
  std::thread thread_;
};

// Simulated controllers answering on 127.0.41.<first + i>:65534.
class Controllers {
 public:
  Controllers(int first, int count, AdminBehaviour behaviour = {}) : fleet_(options(first, count)) {
    for (std::size_t i = 0; i < fleet_.size(); ++i) {
      SearchIdentity id;
      id.name = "Sim" + std::to_string(i + 1);
      id.deviceNumber = static_cast<std::uint16_t>(i + 1);
      id.ip = fleet_.at(i).localAddress();
      // The responders are attached before openAll, so a controller has its responder by the time
      // its port can receive anything.
      responders_.push_back(std::make_unique<AdminResponder>(fleet_.at(i), id, behaviour));
    }
    opened = fleet_.openAll(&error) == fleet_.size();
  }
  // Members are destroyed in reverse order, which would remove the responders while the fleet is
  // still open. Closing the fleet here first prevents that.
  ~Controllers() { fleet_.closeAll(); }

  AdminResponder& responder(std::size_t i) { return *responders_.at(i); }
  std::string address(std::size_t i) { return addressText(fleet_.at(i).localAddress()); }
  bool opened = false;
  std::string error;

 private:
  static SimFleetOptions options(int first, int count) {
    SimFleetOptions o;
    o.controller.transport = Transport::Udp;
    o.controller.localAddress = 0x7F002900u + std::uint32_t(first);  // 127.0.41.first
    o.controller.listenAdmin = true;
    o.count = std::size_t(count);
    return o;
  }
  SimFleet fleet_;  // closed before the responders go
  std::vector<std::unique_ptr<AdminResponder>> responders_;
};

class AdminCommands : public ::testing::Test {
 protected:
  // Built anew for each test. Controllers are locals of the test body, so they are gone before the
  // channel closes.
  AdminChannel channel;
};

// Every controller command with the result it gets from a controller that
// answers, one that answers with a failure status, and one that is silent.
struct CommandRow {
  int cmdcode;
  std::string fields;  // after "device|address"
  // Null when the answer holds data that varies; then only the start of the text is compared.
  const char* answered;
  const char* failed;
};

// The order of the rows matters, because the answering controller keeps its state from one to the
// next: 11 stores card 555, and 17 must come after its deletion to find nothing. The failed column
// shows which commands look at the reply's status: 16 and 25 report a failure, for example, while
// 11 and 14 report success for any answer.
const std::vector<CommandRow>& commandRows() {
  static const std::vector<CommandRow> rows = {
      {11, "||555|2026-01-01|2027-01-01|1|10|1|2", resultText::kAckSuccess,
       resultText::kAckSuccess},
      {18, "|555", resultText::kAckSuccess, resultText::kAckFailure},
      {12, "|555", resultText::kAckSuccess, resultText::kAckSuccess},
      {13, "", resultText::kAckSuccess, resultText::kAckSuccess},
      {14, "|1|3000", resultText::kAckSuccess, resultText::kAckSuccess},
      {16, "", resultText::kAckSuccess, resultText::kDeviceError},
      {15, "", nullptr, resultText::kNoData},
      {17, "|555", resultText::kNoData, resultText::kNoData},  // deleted above
      {19, "", resultText::kAckSuccess, resultText::kAckSuccess},
      {21, "|1|2|3", resultText::kAckSuccess, resultText::kAckSuccess},
      {22, "", resultText::kAckSuccess, resultText::kAckSuccess},
      {23, "|1|2|3|4|hello", resultText::kAckSuccess, resultText::kAckSuccess},
      {24, "|1|led text|2", resultText::kAckSuccess, resultText::kAckSuccess},
      {25, "|3|speak", resultText::kAckSuccess, resultText::kAckFailure},
      {83, "|.opendoor.1", resultText::kAckSuccess, resultText::kAckSuccess},
  };
  return rows;
}

TEST_F(AdminCommands, EveryCommandAnsweredFailedAndUnanswered) {
  ASSERT_TRUE(channel.ok);
  Controllers answering(1, 1), failing(2, 1, {.failStatus = true}), silent(3, 1, {.silent = true});
  ASSERT_TRUE(answering.opened && failing.opened && silent.opened) << answering.error;
  // The silent controller costs one full timeout per row, so a short one keeps the fifteen rows to
  // about five seconds.
  call(91, "300");
  for (const CommandRow& row : commandRows()) {
    SCOPED_TRACE(row.cmdcode);
    std::string ok = call(row.cmdcode, "1|" + answering.address(0) + row.fields);
    if (row.answered) {
      EXPECT_EQ(ok, row.answered);
    } else {
      EXPECT_EQ(ok.rfind("OK-ACKOK-Success-20", 0), 0u) << ok;
    }
    EXPECT_EQ(call(row.cmdcode, "1|" + failing.address(0) + row.fields), row.failed);
    EXPECT_EQ(call(row.cmdcode, "1|" + silent.address(0) + row.fields), resultText::kTimedOut);
  }
  AdminState s = answering.responder(0).state();
  // One opening is expected although command 14 was sent to three controllers, since each keeps
  // its own state. The 3000 given in the row arrives as 300 units of 10 ms.
  ASSERT_EQ(s.doorOpenings.size(), 1u);
  EXPECT_EQ(s.doorOpenings[0].door, 1);
  EXPECT_EQ(s.doorOpenings[0].units10ms, 300);
  EXPECT_EQ(s.screenTexts, std::vector<std::string>{"hello"});
  EXPECT_EQ(s.ledTexts, std::vector<std::string>{"led text"});
  EXPECT_EQ(s.spoken, std::vector<std::string>{"speak"});
  EXPECT_EQ(s.textCommands, std::vector<std::string>{".opendoor.1"});
  EXPECT_EQ(s.restarts, 1);
  EXPECT_EQ(s.logClears, 1);
  // The data bytes are compared in sequence, so this also fixes the position of each value on the
  // wire.
  EXPECT_EQ(s.command52, std::vector<Bytes>{Bytes({2, 1, 3})});
}

TEST_F(AdminCommands, BadAddressesAndTooFewFieldsSendNothing) {
  Controllers c(10, 1);
  ASSERT_TRUE(c.opened) << c.error;
  for (const CommandRow& row : commandRows()) {
    SCOPED_TRACE(row.cmdcode);
    // The last text is this controller's own address with a stray letter. A parser that ignored
    // the letter would reach the controller, and the wait at the end of the test would notice.
    for (const char* address : {"", "0.0.0.0", "abc", "127.0.41.10x"})
      EXPECT_EQ(call(row.cmdcode, std::string("1|") + address + row.fields),
                resultText::kBadDeviceAddress);
    const HostCommand* command = findHostCommand(hostCommands(), row.cmdcode);
    ASSERT_NE(command, nullptr);
    std::string tooFew = "1|" + c.address(0);
    // The text already has two fields and each bar adds one, giving one less than the minimum. For
    // command 11, with a minimum of 10, seven bars make nine fields.
    for (int i = 2; i < command->minFields - 1; ++i) tooFew += "|";
    // With a minimum of 2, the device and address are already enough, so such rows cannot be
    // tested this way. The call with a lone "1" after the loop covers that case.
    if (command->minFields > 2) {
      EXPECT_EQ(call(row.cmdcode, tooFew), resultText::kInvalidParameters);
    }
  }
  EXPECT_EQ(call(13, "1"), resultText::kInvalidParameters);
  // False means that no command arrived within 100 ms, so the refused calls were stopped before
  // sending.
  EXPECT_FALSE(c.responder(0).waitForCommands(1, std::chrono::milliseconds(100)));
}

TEST_F(AdminCommands, RightsReadBackFieldForField) {
  Controllers c(20, 1);
  ASSERT_TRUE(c.opened) << c.error;
  const std::string to = "1|" + c.address(0);
  ASSERT_EQ(
      call(11, to + "||12345678901234567890|2026-03-15 08:30:00|2027-12-31 23:59:58|3|42|5|7||1"),
      resultText::kAckSuccess);
  std::string line = call(17, to + "|12345678901234567890");
  ASSERT_EQ(line.rfind("OK-ACKOK-Success-", 0), 0u) << line;
  RightsEntry back;
  // Cleared first, so that the values compared below can only come from the parsed text.
  cardRecordClear(back);
  // 17 is the length of the prefix "OK-ACKOK-Success-" checked above; the rights text follows it.
  std::string card = parseRightsEntryText(line.substr(17), back, false, 0);
  EXPECT_EQ(card, "12345678901234567890");
  // A twenty-digit number does not fit in 64 bits; the card is held as two halves of ten digits
  // each.
  EXPECT_EQ(back.card, (CardNumber{1234567890, 1234567890}));
  EXPECT_EQ(packedDateTimeText(back.fromDate, back.fromTime), "2026-03-15 08:30:00");
  EXPECT_EQ(packedDateTimeText(back.untilDate, back.untilTime), "2027-12-31 23:59:58");
  EXPECT_EQ(back.reader, 3);
  EXPECT_EQ(back.remaining, 42);
  EXPECT_EQ(back.timeZone, 5);
  // The 7 from the command text is kept in the top four bits of flags, beside single-bit flags
  // such as the one checked next.
  EXPECT_EQ(back.flags >> 28, 7u);
  EXPECT_NE(back.flags & RightsEntry::kAntiPassback, 0u);
  EXPECT_EQ(call(18, to + "|12345678901234567890"), resultText::kAckSuccess);
  // A status-0 answer after a successful query has no data of its own.
  c.responder(0).setBehaviour({.failStatus = true});
  EXPECT_EQ(call(17, to + "|12345678901234567890"), resultText::kNoData);
}

TEST_F(AdminCommands, SetTimeGivesTheControllerThisComputersClock) {
  Controllers c(25, 1);
  ASSERT_TRUE(c.opened) << c.error;
  EXPECT_EQ(call(16, "1|" + c.address(0)), resultText::kAckSuccess);
  AdminState s = c.responder(0).state();
  ASSERT_EQ(s.lastSetTime.size(), 7u);
  // The clock moves on between sending the time and comparing it, so an exact match cannot be
  // required.
  EXPECT_LE(std::abs(s.clockOffset), 2);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  EXPECT_EQ(s.lastSetTime[6], local.tm_wday);  // weekday, 0 = Sunday (BCD of 0..6)
}

TEST_F(AdminCommands, ConcurrentCommandsOfOneKindGetTheirOwnReplies) {
  Controllers c(30, 3);
  ASSERT_TRUE(c.opened) << c.error;
  // The third controller stays silent while the other two answer the same kind of query, so a
  // reply handed to the wrong caller would show up as a missing timeout.
  c.responder(2).setBehaviour({.silent = true});
  call(91, "400");
  // Rights that differ per controller, queried at once.
  for (std::size_t i = 0; i < 2; ++i)
    ASSERT_EQ(call(11, "1|" + c.address(i) + "||777|2026-01-01|2027-01-01|" +
                           std::to_string(i + 1) + "|1|1|1"),
              resultText::kAckSuccess);
  for (int round = 0; round < 5; ++round) {
    // The async launch policy gives each call its own thread. With deferred calls they would run
    // one after another inside get() and never compete for replies.
    std::vector<std::future<std::string>> results;
    for (std::size_t i = 0; i < 3; ++i)
      results.push_back(std::async(std::launch::async,
                                   [&, i] { return call(17, "1|" + c.address(i) + "|777"); }));
    for (std::size_t i = 0; i < 2; ++i) {
      std::string line = results[i].get();
      // The reader number was stored as 1 on the first controller and 2 on the second, so a
      // swapped reply shows in the text.
      EXPECT_NE(line.find(";读头=" + std::to_string(i + 1) + ";"), std::string::npos) << line;
    }
    EXPECT_EQ(results[2].get(), resultText::kTimedOut);
  }
}

TEST_F(AdminCommands, ALateReplyNeverSatisfiesALaterCommand) {
  Controllers c(35, 1, {.delay = std::chrono::milliseconds(500)});
  ASSERT_TRUE(c.opened) << c.error;
  // The first call gives up after 150 ms, but its reply leaves only after 500 ms.
  call(91, "150");
  EXPECT_EQ(call(15, "1|" + c.address(0)), resultText::kTimedOut);
  // The first reply arrives while the second command waits.
  c.responder(0).setBehaviour({.silent = true});
  // The second wait must be long enough to still be running when the delayed reply comes in. That
  // reply has the right sender and code, so only its sequence number tells it apart.
  call(91, "1000");
  EXPECT_EQ(call(15, "1|" + c.address(0)), resultText::kTimedOut);
  // Both commands did reach the controller, so the timeouts are not caused by a lost datagram.
  EXPECT_EQ(c.responder(0).state().commandsSeen.size(), 2u);
}

TEST_F(AdminCommands, AnUnechoedReplyCountsOnlyFromTheAddressedController) {
  // Without the echo a reply cannot be matched by sequence number, which leaves the sender's
  // address and the code.
  Controllers c(40, 1, {.echoSequence = false});
  ASSERT_TRUE(c.opened) << c.error;
  call(91, "1000");
  EXPECT_EQ(call(22, "1|" + c.address(0)), resultText::kAckSuccess);

  // A third socket answers for a silent controller: not taken.
  c.responder(0).setBehaviour({.silent = true});
  int forger = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in from = socketAddress(0x7F002909, 0);  // 127.0.41.9
  ASSERT_EQ(::bind(forger, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  sockaddr_in admin{};
  socklen_t size = sizeof admin;
  getsockname(adminSocket(), reinterpret_cast<sockaddr*>(&admin), &size);
  admin.sin_addr.s_addr = htonl(0x7F000001);
  std::thread forge([&] {
    Bytes fake = encodeReplyFrame(1, 0xFFFF, 0x43, 1, {});
    // Ten sends 50 ms apart cover about half a second, so several should fall within the
    // one-second wait of the call below.
    for (int i = 0; i < 10; ++i) {
      ::sendto(forger, fake.data(), fake.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&admin),
               sizeof admin);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  EXPECT_EQ(call(22, "1|" + c.address(0)), resultText::kTimedOut);
  // Joined before the socket is closed, because the thread sends on that descriptor and uses
  // locals of this test by reference.
  forge.join();
  ::close(forger);
}

TEST_F(AdminCommands, ATimeoutBelowOneStepDoesNotWait) {
  Controllers c(45, 1, {.delay = std::chrono::milliseconds(200)});
  ASSERT_TRUE(c.opened) << c.error;
  // Set directly instead of through command 91. The controller would answer after 200 ms, far
  // later than this limit.
  replyTimeoutMs = 49;
  EXPECT_EQ(call(22, "1|" + c.address(0)), resultText::kTimedOut);
}

// A service endpoint as the registry holds it: it records what is sent on
// it and queues the controller's answer as the framing would.
class AnsweringEndpoint : public SocketBase {
 public:
  AnsweringEndpoint() : SocketBase(false) {}
  // Returns the full length on every path, so the caller sees a complete send even when no answer
  // is queued.
  int send(const void* data, std::size_t length, const ACE_INET_Addr*) override {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    sent.emplace_back(bytes, bytes + length);
    // 33 bytes is the size of a frame without data. Shorter blocks and frames with code 0xCA are
    // recorded but get no answer.
    if (length < 33 || bytes[28] == 0xCA) return int(length);
    auto frame = decodeCommandFrame(bytes, length);
    // Replies are queued only while a command is waiting; otherwise they would stay in the queue
    // with nobody to take them.
    if (!frame || !isAwaitingReply()) return int(length);
    // A reply of another command first, then the command's own.
    for (Bytes reply :
         {encodeReplyFrame(1, std::uint16_t(frame->sequence + 1), frame->command + 1, 1, {}),
          encodeReplyFrame(1, frame->sequence, frame->command + 1, 1, {})}) {
      auto item = std::make_unique<DataItem>();
      // The frame goes in at kFrameOffset, and length counts from the start of the buffer, so the
      // offset is added there as well.
      std::copy(reply.begin(), reply.end(), item->data + DataItem::kFrameOffset);
      item->length = int(reply.size()) + DataItem::kFrameOffset;
      item->peer = key;
      // Ownership of the item passes to the queue, so it must not be touched after this call.
      pushData(std::move(item));
    }
    return int(length);
  }
  // Compares the whole text including the port, so the same address with another port is not this
  // connection.
  bool hasRemote(const std::string& remote) override { return remote == key; }
  std::string list() override { return "G9,9," + key + ",0,2024-01-01 00:00:00;"; }
  // Has the address of the simulated controller in the test below but another port, so the port
  // alone decides which way a command travels.
  std::string key = "127.0.41.50:4000";
  std::vector<Bytes> sent;
};

TEST_F(AdminCommands, ARegisteredConnectionCarriesTheCommand) {
  Controllers c(50, 1);  // the same controller's administration port
  ASSERT_TRUE(c.opened) << c.error;
  auto* endpoint = new AnsweringEndpoint;
  StreamManager::instance()->add(endpoint->key, endpoint);
  call(91, "1000");
  EXPECT_EQ(call(14, "1|127.0.41.50:4000|1|100"), resultText::kAckSuccess);
  ASSERT_EQ(endpoint->sent.size(), 2u);  // the greeting, then the command
  // Offset 28 holds the command code.
  EXPECT_EQ(endpoint->sent[1][28], 0x10);
  EXPECT_FALSE(endpoint->isAwaitingReply());
  // An empty queue shows that the reply with the wrong sequence was taken out too, not left for
  // the next command.
  EXPECT_EQ(endpoint->queuedCount(), 0u);
  // The controller listening at the same address saw nothing, so the command was not also sent
  // through the administration socket.
  EXPECT_FALSE(c.responder(0).waitForCommands(1, std::chrono::milliseconds(100)));
  // Port 65534 always goes by the administration socket.
  EXPECT_EQ(call(14, "1|127.0.41.50|1|100"), resultText::kAckSuccess);
  EXPECT_EQ(endpoint->sent.size(), 2u);
  EXPECT_EQ(c.responder(0).state().doorOpenings.size(), 1u);

  EXPECT_EQ(call(81, ""), "OK-NONE-Success-G9,9,127.0.41.50;");
  // The registry is emptied before release(), so command 81 can no longer reach the endpoint
  // through it.
  StreamManager::instance()->clear();
  EXPECT_EQ(call(81, ""), "OK-NONE-Success");
  endpoint->release();
}

std::mutex gFoundMutex;
std::vector<std::string> gFound;
int recordFound(int kind, const char* text) {
  // Reports arrive on the receive thread while the test thread reads the list, so both sides take
  // the lock.
  std::lock_guard<std::mutex> lock(gFoundMutex);
  if (kind == kFindDeviceKind) gFound.emplace_back(text);
  return 0;
}

TEST_F(AdminCommands, SearchAtAGivenAddressReportsThatControllerOnce) {
  Controllers c(60, 2);
  ASSERT_TRUE(c.opened) << c.error;
  gFound.clear();
  setHostCallback(CallbackSlot::Cdecl, recordFound);
  // Success here does not depend on an answer having been reported. The found controllers come
  // later through the callback, hence the polling below.
  EXPECT_EQ(call(82, c.address(0) + "|65534"), resultText::kAckSuccess);
  EXPECT_EQ(call(82, c.address(1) + "|65534"), resultText::kAckSuccess);
  EXPECT_TRUE(c.responder(0).waitForCommands(1, std::chrono::seconds(5)));
  EXPECT_TRUE(c.responder(1).waitForCommands(1, std::chrono::seconds(5)));
  // Polls for at most two seconds, 100 times 20 ms. The inner block releases the lock before
  // sleeping, so that the callback can add its report.
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard<std::mutex> lock(gFoundMutex);
      if (gFound.size() >= 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // nothing more comes
  // The callback is taken out before the final count, so the list no longer grows while it is
  // checked.
  setHostCallback(CallbackSlot::Cdecl, nullptr);
  std::lock_guard<std::mutex> lock(gFoundMutex);
  ASSERT_EQ(gFound.size(), 2u);
  // The address appears twice: first as the controller states it in its answer, and at the end as
  // the sender the answer came from.
  EXPECT_EQ(gFound[0], "Sim1|1|127.0.41.60:65534|1234567887654321|1|2|3|127.0.41.60:65534");
  EXPECT_EQ(gFound[1], "Sim2|2|127.0.41.61:65534|1234567887654321|1|2|3|127.0.41.61:65534");
}

}  // namespace
