// The answer roads and the older generation, against loopback receivers
// and registered fake controllers.
#include "support/LoopbackFixtures.h"
#include "utility/net/SendPath.h"
#include "utility/wire/AnswerFrames.h"

using namespace tavok;

using namespace loopback;

namespace {

const std::string kMarker = "MARK";

class SendPathTest : public ::testing::Test {
 protected:
  void TearDown() override { StreamManager::instance()->removeAll(); }
  // The registered controller has had the greeting byte; peer is its address.
  static void greeted(Connection& tcp, ACE_INET_Addr& peer) {
    ASSERT_EQ(readBytes(*tcp.client, 1), "\xCA");
    addressFromText(tcp.key, peer);
  }
};

// Sends the marker by road 1 and returns what the receiver got first: the
// frame sent before it, or the marker when nothing was sent. The marker is
// consumed either way.
std::string firstArrival(Receiver& receiver) {
  sendByMode(reinterpret_cast<const uint8_t*>(kMarker.data()), kMarker.size(), receiver.address(),
             kSendDatagramToPort, receiver.port());
  std::string first = receiver.next();
  if (first != kMarker) {
    EXPECT_EQ(receiver.next(), kMarker) << "exactly one frame before the marker";
  }
  return first;
}

void fixedClock(uint8_t* out) {
  const uint8_t bcd[7] = {0x26, 0x12, 0x27, 0x09, 0x08, 0x07, 0x00};
  std::memcpy(out, bcd, 7);
}

TEST_F(SendPathTest, DatagramRoadsWithoutAConnection) {
  Receiver own, given;
  const uint8_t frame[3] = {1, 2, 3};
  const std::string bytes(reinterpret_cast<const char*>(frame), 3);

  sendByMode(frame, 3, own.address(), kSendByConnection, given.port());
  EXPECT_EQ(firstArrival(own), kMarker) << "road 0 without a connection sends nothing";
  EXPECT_EQ(firstArrival(given), kMarker);

  sendByMode(frame, 3, own.address(), kSendByConnectionOrDatagram, given.port());
  EXPECT_EQ(own.next(), bytes) << "road 2 falls back to the peer's own port";
  EXPECT_EQ(firstArrival(given), kMarker);

  sendByMode(frame, 3, own.address(), kSendDatagramToPort, given.port());
  EXPECT_EQ(given.next(), bytes) << "road 1 goes to the given port";
  EXPECT_EQ(firstArrival(own), kMarker);

  sendByMode(frame, 3, own.address(), 7, given.port());
  EXPECT_EQ(firstArrival(own), kMarker) << "an unknown road sends nothing";
}

TEST_F(SendPathTest, ConnectionRoadsReachTheRegisteredController) {
  ReactorThread reactor;
  Listener listener;
  Connection tcp = connectRegistered(listener, reactor.reactor());
  ACE_INET_Addr peer;
  ASSERT_NO_FATAL_FAILURE(greeted(tcp, peer));
  Receiver unused;
  for (int mode : {kSendByConnection, kSendByConnectionOrDatagram}) {
    SCOPED_TRACE(mode);
    sendRecordAck(0x12345678, peer, mode, unused.port());
    std::string got = readBytes(*tcp.client, 37);
    ASSERT_EQ(got.size(), 37u);
    EXPECT_EQ(got.substr(28, 8), std::string("\x4A\x00\x00\x04\x78\x56\x34\x12", 8));
  }
}

TEST_F(SendPathTest, DatagramEndpointAnswersOnlyTheAddressedPeer) {
  auto* dgram = new TestDgram(loopbackAddr(0));
  Receiver first, second;
  for (Receiver* r : {&first, &second}) {
    std::string key = addressText(r->address());
    dgram->setIds(key, "", "");
    StreamManager::instance()->add(key, dgram);
    EXPECT_EQ(r->next(), "\xCA");
  }
  sendConnectionCheckReply(first.address(), kSendByConnection, 0);
  std::string got = first.next();
  ASSERT_EQ(got.size(), 33u);
  EXPECT_EQ(uint8_t(got[28]), 0x70);
  EXPECT_EQ(firstArrival(second), kMarker);
  StreamManager::instance()->removeAll();
  dgram->handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::READ_MASK);
}

TEST_F(SendPathTest, AnswersAsSent) {
  Receiver controller, admin;
  struct Case {
    const char* name;
    std::function<void(const ACE_INET_Addr&, int)> send;
    std::size_t size;
    std::size_t at;
    std::string bytes;
  };
  const std::string flag("\x78\x56\x34\x12", 4);
  const std::vector<Case> cases = {
      {"set time",
       [](auto& p, int port) { sendSetTime(p, 1, kSendDatagramToPort, port, fixedClock); }, 40, 28,
       std::string("\x26\x00\x00\x07\x26\x12\x27\x09\x08\x07\x00", 11)},
      {"open door",
       [](auto& p, int port) { sendOpenDoor(p, 2, 3000, 1, kSendDatagramToPort, port); }, 36, 28,
       std::string("\x10\x00\x00\x03\x03\x01\x2C", 7)},
      {"message reply text",
       [](auto& p, int port) {
         sendMessageReplyText(0x12345678, p, 1, kSendDatagramToPort, port, "ab", 0x58);
       },
       39, 28,
       std::string("\x58\x00\x00\x06\x78\x56\x34\x12"
                   "ab",
                   10)},
      {"text command",
       [](auto& p, int port) { sendTextCommand(p, "hello", kSendDatagramToPort, port); }, 553, 40,
       "hello"},
      {"record ack",
       [](auto& p, int port) { sendRecordAck(0x12345678, p, kSendDatagramToPort, port); }, 37, 32,
       flag},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.send(controller.address(), admin.port());
    std::string got = admin.next();
    ASSERT_EQ(got.size(), c.size);
    EXPECT_EQ(got.substr(c.at, c.bytes.size()), c.bytes);
  }
  std::vector<uint8_t> tooLong(answer::kMaxMessageReplyData + 1, 0);
  sendMessageReply(1, controller.address(), 1, kSendDatagramToPort, admin.port(), tooLong.data(),
                   tooLong.size(), 0x56);
  EXPECT_EQ(firstArrival(admin), kMarker) << "a reply too large for its buffer is refused";
}

TEST_F(SendPathTest, OlderGenerationGoesByDatagramToTheGivenPort) {
  ReactorThread reactor;
  Listener listener;
  Connection tcp = connectRegistered(listener, reactor.reactor());
  ACE_INET_Addr peer;
  ASSERT_NO_FATAL_FAILURE(greeted(tcp, peer));
  Receiver admin;

  struct Case {
    const char* name;
    std::function<void()> send;
    std::string expected;  // empty: nothing is sent
  };
  std::string head;
  for (int i = 0; i < 16; ++i) head += (i % 2 == 0) ? '\x55' : '\xAA';
  head += std::string(16, '\xFF');
  const std::vector<Case> cases = {
      {"rights data 0x56 becomes the bare acknowledgement",
       [&] {
         const uint8_t rights[28] = {1};
         sendMessageReply(0x1, peer, 0, kSendByConnection, admin.port(), rights, sizeof rights,
                          0x56);
       },
       head + "\x44"},
      {"set time sends nothing", [&] { sendSetTime(peer, 0, kSendByConnection, admin.port()); },
       ""},
      {"open door is the legacy form",
       [&] { sendOpenDoor(peer, 0, 3000, 0, kSendByConnection, admin.port()); },
       head + "\x10\x01\x2C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.send();
    EXPECT_EQ(firstArrival(admin), c.expected.empty() ? kMarker : c.expected);
    EXPECT_EQ(readBytes(*tcp.client, 1, 200), "") << "nothing on the TCP connection";
  }
}

TEST_F(SendPathTest, SingleByteThroughTheEndpoint) {
  sendSingleByte(nullptr, loopbackAddr(1), 0xC9);  // no endpoint: nothing
  auto* dgram = new TestDgram(loopbackAddr(0));
  Receiver controller;
  sendSingleByte(dgram, controller.address(), 0xCB);
  EXPECT_EQ(controller.next(), "\xCB");
  dgram->handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::READ_MASK);
}

}  // namespace
