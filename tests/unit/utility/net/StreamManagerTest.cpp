// The connection registry with real endpoints over loopback.
#include "support/LoopbackFixtures.h"

using namespace loopback;

namespace {

// The registry is one process-wide object and the destroyed counters are globals, so each test
// starts with the counters at zero and must leave no entry behind for the next one.
class StreamManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    destroyedStreams = 0;
    destroyedDgrams = 0;
  }
  // Emptying the registry here also covers a test that stopped early at a failed ASSERT and never
  // reached its own removeAll.
  void TearDown() override { StreamManager::instance()->removeAll(); }
  StreamManager& registry() { return *StreamManager::instance(); }
};

// A record counts only once its closing semicolon is found: "a;b;" gives a and b, while "a;b"
// gives a alone. An empty list gives no records.
std::vector<std::string> splitRecords(const std::string& list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = list.find(';', start)) != std::string::npos; start = end + 1)
    out.push_back(list.substr(start, end - start));
  return out;
}

ACE_INET_Addr addressOf(const std::string& key) {
  ACE_INET_Addr a;
  addressFromText(key, a);
  return a;
}

TEST_F(StreamManagerTest, EvictionWarnsClosesTheOlderAndGreetsTheNewerOnce) {
  ReactorThread reactor;
  Listener listener;
  CapturedLog log;
  destroyedStreams = 0;
  Connection older = connectRegistered(listener, reactor.reactor());
  // The greeting is taken off the socket here, so that the later read on this client can show only
  // what the eviction causes.
  EXPECT_EQ(readBytes(*older.client, 1), "\xCA");

  auto* newer = new TestStream();
  auto newerClient = listener.connect(*newer);
  // A real second connection would come from another port. Giving it the older key by hand is what
  // makes the two collide.
  newer->setRemote(older.key);  // the same source address text
  newer->reactor(reactor.reactor());
  ASSERT_EQ(newer->registerRead(), 0);
  registry().add(older.key, newer);

  EXPECT_EQ(readBytes(*newerClient, 1), "\xCA");
  // The greeting was read one line above, so an empty result after this short wait shows that no
  // second one was sent.
  EXPECT_EQ(readBytes(*newerClient, 1, 200), "");
  EXPECT_EQ(readBytes(*older.client, 1), "") << "older connection is closed";
  EXPECT_EQ(destroyedStreams.load(), 1);
  // One stream was destroyed and the key now leads to the newer one, so the destroyed stream can
  // only be the older.
  EXPECT_EQ(registry().findByAddress(addressOf(older.key)).get(), newer);
  EXPECT_EQ(log.count("警告：来自相同的源地址的连接已经存在，断开现有连接"), 1);
  EXPECT_EQ(log.count(disconnectLine(older.key)), 1);
  // Two lines are expected, one for each connection registered under this key. The eviction
  // warning and the disconnect line appear once each.
  EXPECT_EQ(log.count("来自 " + older.key + " 的设备已经连接"), 2);

  std::string before = log.text();
  registry().remove("127.0.0.9:1");
  EXPECT_EQ(log.text(), before) << "removing an unknown key logs nothing";
}

// Each case registers two UDP peers that share one datagram endpoint, then two TCP connections,
// runs its setIds calls and compares which of the four entries can still be found.
TEST_F(StreamManagerTest, SetIdsKeepsOneConnectionPerDevice) {
  ReactorThread reactor;
  Listener listener;
  auto* dgram = new TestDgram(loopbackAddr(0));
  const std::string udpA = "127.0.0.1:7101", udpB = "127.0.0.1:7102";

  struct Case {
    const char* name;
    std::function<void(Connection&, Connection&)> act;
    bool firstKept, secondKept, udpKept;
  };
  const std::vector<Case> cases = {
      {"two TCP connections with one id: the first is closed",
       [](Connection& a, Connection& b) {
         // Both connections claim DEV1. The later claim wins, so the first loses its entry and its
         // socket while the second and the UDP entries stay.
         StreamManager::instance()->setIds(a.endpoint, a.key, "DEV1", "1");
         StreamManager::instance()->setIds(b.endpoint, b.key, "DEV1", "1");
       },
       false, true, true},
      {"the id again on the same connection: nothing happens",
       [](Connection& a, Connection&) {
         StreamManager::instance()->setIds(a.endpoint, a.key, "DEV1", "1");
         StreamManager::instance()->setIds(a.endpoint, a.key, "DEV1", "1");
       },
       true, true, true},
      {"a TCP id that one UDP peer holds: every UDP entry goes",
       [](Connection& a, Connection&) {
         // Only udpA carries the id UDP-A, yet udpB is expected to go as well. Both entries belong
         // to the same endpoint.
         StreamManager::instance()->setIds(a.endpoint, a.key, "UDP-A", "1");
       },
       true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The ids are set again in each round because a peer whose ids the endpoint has forgotten is
    // not found by address, even if its entry exists.
    dgram->setIds(udpA, "UDP-A", "a");
    dgram->setIds(udpB, "UDP-B", "b");
    registry().add(udpA, dgram);
    registry().add(udpB, dgram);
    Connection first = connectRegistered(listener, reactor.reactor());
    Connection second = connectRegistered(listener, reactor.reactor());
    c.act(first, second);
    EXPECT_EQ(bool(registry().findByAddress(addressOf(first.key))), c.firstKept);
    EXPECT_EQ(bool(registry().findByAddress(addressOf(second.key))), c.secondKept);
    EXPECT_EQ(bool(registry().findByAddress(addressOf(udpA))), c.udpKept);
    EXPECT_EQ(bool(registry().findByAddress(addressOf(udpB))), c.udpKept);
    // The greeting has not been read in this loop, so asking for two bytes and getting one means
    // that the greeting came and then the stream ended.
    if (!c.firstKept) {
      EXPECT_EQ(readBytes(*first.client, 2), "\xCA") << "closed after its greeting";
    }
    registry().removeAll();
  }
  // removeAll drops the UDP entries but leaves the datagram endpoint alive, so the test ends it
  // itself, after the last round has used it.
  dgram->handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::READ_MASK);
}

TEST_F(StreamManagerTest, ListDumpAndLookupTexts) {
  std::ostringstream emptyDump;
  registry().dump(emptyDump);
  EXPECT_EQ(registry().list(), "");
  EXPECT_EQ(emptyDump.str(), "当前连接总数=0，详细信息：\n\n\n");

  ReactorThread reactor;
  Listener listener;
  auto* dgram = new TestDgram(loopbackAddr(0));
  // Keys sort as texts: the TCP connection (127.0.0.1) comes first.
  const std::string udpA = "127.0.0.2:7201", udpB = "127.0.0.2:7202";
  dgram->setIds(udpB, "GB", "SB");
  dgram->setIds(udpA, "GA", "SA");
  registry().add(udpB, dgram);
  Connection tcp = connectRegistered(listener, reactor.reactor());
  registry().add(udpA, dgram);
  registry().setIds(tcp.endpoint, tcp.key, "GT", "ST");

  std::string list = registry().list();
  std::vector<std::string> records = splitRecords(list);
  ASSERT_EQ(records.size(), 3u) << list;
  EXPECT_EQ(records[0].rfind("GT,ST," + tcp.key + ",0,", 0), 0u);
  EXPECT_EQ(records[1].rfind("GA,SA," + udpA + ",1,", 0), 0u);
  EXPECT_EQ(records[2].rfind("GB,SB," + udpB + ",1,", 0), 0u);

  std::ostringstream dump;
  registry().dump(dump);
  EXPECT_EQ(dump.str().rfind("当前连接总数=3，详细信息：\nmanagedKey=" + tcp.key + ",local=", 0),
            0u);
  EXPECT_EQ(dump.str().substr(dump.str().size() - 2), "\n\n");
  // Each entry lists its own peer alone, though two share the endpoint.
  const std::string dumped = dump.str();
  int remotes = 0;
  for (auto at = dumped.find(" ->remote="); at != std::string::npos;
       at = dumped.find(" ->remote=", at + 1))
    ++remotes;
  EXPECT_EQ(remotes, 3) << dumped;
  for (const std::string& key : {tcp.key, udpA, udpB})
    EXPECT_NE(dumped.find("managedKey=" + key + ",local="), std::string::npos) << key;
  EXPECT_LT(dumped.find(" ->remote=" + udpA), dumped.find("managedKey=" + udpB));

  EXPECT_EQ(registry().findByAddress(addressOf(udpA)).get(), dgram);
  EXPECT_EQ(registry().findByAddress(addressOf(tcp.key)).get(), tcp.endpoint);
  dgram->closeRemote(udpA);  // ids forgotten, entry still there
  EXPECT_FALSE(registry().findByAddress(addressOf(udpA)));

  auto copy = registry().snapshot();
  ASSERT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy[1].first, udpA);

  registry().removeAll();
  EXPECT_EQ(registry().list(), "");
  EXPECT_EQ(readBytes(*tcp.client, 2), "\xCA") << "TCP entry closed by removeAll";
  EXPECT_EQ(destroyedDgrams.load(), 0) << "the datagram endpoint is left to its owner";
  EXPECT_TRUE(dgram->hasRemote(udpB)) << "UDP entries erased without closeRemote";
  copy.clear();
  dgram->handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::READ_MASK);
}

// A datagram from a connected controller's address and port (anyone can
// forge one): the connection stays, the datagram peer is registered apart,
// each is found on its own road, and removing one leaves the other.
TEST_F(StreamManagerTest, AConnectionAndADatagramPeerOfOneAddressAreRegisteredApart) {
  ReactorThread reactor;
  Listener listener;
  CapturedLog log;
  auto* dgram = new TestDgram(loopbackAddr(0));
  Connection tcp = connectRegistered(listener, reactor.reactor());
  // Reading the greeting now lets the next read on this client prove that registering the datagram
  // peer sends nothing more.
  EXPECT_EQ(readBytes(*tcp.client, 1), "\xCA");
  dgram->setIds(tcp.key, "GU", "SU");
  registry().add(tcp.key, dgram);
  registry().setIds(tcp.endpoint, tcp.key, "GT", "ST");

  // A closed socket would give an empty read too. The check further down that no stream was
  // destroyed tells the two apart.
  EXPECT_EQ(readBytes(*tcp.client, 1, 200), "") << "still open, not greeted again";
  EXPECT_EQ(log.count("警告：来自相同的源地址的连接已经存在"), 0);
  EXPECT_EQ(registry().connectionCount(), 1u);
  EXPECT_EQ(registry().datagramPeerCount(), 1u);
  EXPECT_EQ(registry().findByAddress(addressOf(tcp.key)).get(), tcp.endpoint);
  EXPECT_EQ(registry().findDatagramPeer(addressOf(tcp.key)).get(), dgram);
  std::vector<std::string> records = splitRecords(registry().list());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].rfind("GT,ST," + tcp.key + ",0,", 0), 0u) << "the connection first";
  EXPECT_EQ(records[1].rfind("GU,SU," + tcp.key + ",1,", 0), 0u);
  std::ostringstream dump;
  registry().dump(dump);
  EXPECT_EQ(dump.str().rfind("当前连接总数=2，", 0), 0u);

  // The key alone fits both entries here. The endpoint passed with it selects the datagram peer,
  // and the connection must survive.
  registry().remove(tcp.key, dgram);
  EXPECT_EQ(registry().findByAddress(addressOf(tcp.key)).get(), tcp.endpoint);
  EXPECT_FALSE(registry().findDatagramPeer(addressOf(tcp.key)));
  EXPECT_EQ(destroyedStreams.load(), 0);

  // The datagram endpoint drops its silent peers from the registry too,
  // and only its own entries.
  dgram->setIds("127.0.0.3:7401", "", "");
  registry().add("127.0.0.3:7401", dgram);
  // The list also names the connection's key, whose datagram entry is already gone. The peer count
  // falls to 0 while the TCP connection under that same text remains.
  registry().forgetDatagramPeers({"127.0.0.3:7401", tcp.key}, dgram);
  EXPECT_EQ(registry().datagramPeerCount(), 0u);
  EXPECT_EQ(registry().connectionCount(), 1u);

  registry().removeAll();
  EXPECT_EQ(readBytes(*tcp.client, 2), "") << "closed by removeAll";
  dgram->handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::READ_MASK);
}

// A second thread removes a silent TCP connection while the reactor thread
// keeps taking the registry lock for datagrams and heartbeats. Closing under
// the registry lock would deadlock here.
TEST_F(StreamManagerTest, RemovingWhileTheReactorUsesTheRegistryDoesNotHang) {
  ReactorThread reactor;
  Listener listener;
  auto* dgram = new TestDgram(loopbackAddr(0));
  // The reactor has to be set before registerRead, which registers the endpoint for input.
  dgram->reactor(reactor.reactor());
  ASSERT_EQ(dgram->registerRead(), 0);
  ACE_INET_Addr dgramAddress;
  // Port 0 lets the system choose a free port, so the real one must be read back from the socket
  // before anything can be sent to it.
  dgram->socket().get_local_addr(dgramAddress);

  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    Receiver controller;
    for (int i = 0; i < 20000 && flooding.load(); ++i) {
      // Even rounds send a heartbeat and odd rounds the single byte, so the reactor thread keeps
      // handling both kinds in turn.
      controller.sendTo(i % 2 ? "\xC9" : "HEARTBEAT", dgramAddress);
      // One pause of 1 ms in every 50 sends makes 400 pauses in 20000, so a full flood lasts at
      // least 400 ms.
      if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // The removals start only after more than ten datagrams have arrived; otherwise they could
  // finish before the reactor thread touches the registry at all.
  ASSERT_TRUE(waitFor([&] { return dgram->datagrams.load() > 10; }));
  for (int round = 0; round < 20; ++round) {
    Connection silent = connectRegistered(listener, reactor.reactor());
    // The thread gets its own copy of the key. It is joined at once, so a deadlock shows as a test
    // that hangs here.
    std::thread maintenance([key = silent.key] { StreamManager::instance()->remove(key); });
    maintenance.join();
    EXPECT_FALSE(registry().findByAddress(addressOf(silent.key)));
  }
  flooding = false;
  flood.join();
  reactor.reactor()->remove_handler(dgram, ACE_Event_Handler::READ_MASK);  // no more input
  registry().removeAll();
  // The reactor's remove_handler call already leads to handle_close, so the test does not call it
  // itself. Once reactor and registry have both let go, the endpoint must have been destroyed
  // exactly once.
  EXPECT_EQ(destroyedDgrams.load(), 1);
}

}  // namespace
