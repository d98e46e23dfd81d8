// Endpoint base classes over loopback: buffers, the answer queue, the
// datagram peer maps, closing exactly once and serialised sends.
#include <algorithm>
#include <set>

#include "support/LoopbackFixtures.h"
#include "utility/net/HttpClient.h"
#include "utility/net/SendBatch.h"

using namespace loopback;

namespace {

class EndpointTest : public ::testing::Test {
 protected:
  void TearDown() override { StreamManager::instance()->removeAll(); }
};

TEST_F(EndpointTest, ReceiveBufferTable) {
  struct Case {
    const char* name;
    std::string held;
    int consume;
    std::string left;
  };
  const std::vector<Case> cases = {
      {"more than held: unchanged", "abcd", 5, "abcd"},
      {"all held: empty", "abcd", 4, ""},
      {"part: rest moves to the front", "abcdef", 2, "cdef"},
      {"nothing", "ab", 0, "ab"},
  };
  auto text = [](const SocketBase& e) {
    return std::string(reinterpret_cast<const char*>(e.recvBuffer), std::size_t(e.recvLength));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EndpointRef endpoint(new TestStream());
    endpoint->release();  // the ref is now the only holder
    endpoint->appendBuffer(reinterpret_cast<const uint8_t*>(c.held.data()), int(c.held.size()));
    endpoint->consumeBuffer(c.consume);
    EXPECT_EQ(text(*endpoint.get()), c.left);
  }
  EndpointRef endpoint(new TestStream());
  endpoint->release();
  endpoint->appendBuffer(reinterpret_cast<const uint8_t*>("xy"), 2);
  endpoint->appendBuffer(reinterpret_cast<const uint8_t*>("z"), 1);
  EXPECT_EQ(text(*endpoint.get()), "xyz");
  endpoint->clearBuffer();
  EXPECT_EQ(endpoint->recvLength, 0);
  EXPECT_EQ(endpoint->recvBuffer[0], 0);
}

TEST_F(EndpointTest, TimeLimitAndDatagramRecv) {
  auto* stream = new TestStream(1500);
  EXPECT_EQ(stream->endpointTimeout.sec(), 1);
  EXPECT_EQ(stream->endpointTimeout.usec(), 500000);
  stream->release();

  auto* dgram = new TestDgram(loopbackAddr(0));
  EXPECT_EQ(dgram->endpointTimeout, ACE_Time_Value::zero);
  const uint8_t four[4] = {1, 2, 3, 4};
  dgram->setDatagram(four, 4);
  uint8_t out[10];
  EXPECT_EQ(dgram->recv(out, 10, nullptr), 4);
  EXPECT_EQ(out[3], 4);
  EXPECT_EQ(dgram->recv(out, 10, nullptr), 0);
  dgram->handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::READ_MASK);
}

TEST_F(EndpointTest, DatagramBindFailsOnATakenPort) {
  auto* first = new TestDgram(loopbackAddr(0));
  ASSERT_NE(first->get_handle(), ACE_INVALID_HANDLE);
  ACE_INET_Addr taken;
  first->socket().get_local_addr(taken);
  auto* second = new TestDgram(taken);
  EXPECT_EQ(second->get_handle(), ACE_INVALID_HANDLE);
  first->handle_close(ACE_INVALID_HANDLE, 0);
  second->handle_close(ACE_INVALID_HANDLE, 0);
}

TEST_F(EndpointTest, AnswerQueueOwnsItsItems) {
  auto* endpoint = new TestStream();
  EXPECT_EQ(endpoint->popData(), nullptr);
  endpoint->clearData();  // empty: nothing happens
  for (int i = 0; i < 3; ++i) {
    auto item = std::make_unique<DataItem>();
    item->length = DataItem::kFrameOffset + 1999;  // the largest frame the framing queues
    std::memset(item->data + DataItem::kFrameOffset, 0xAA, 1999);
    item->peer = "p" + std::to_string(i);
    endpoint->pushData(std::move(item));
  }
  EXPECT_EQ(endpoint->queuedCount(), 3u);
  EXPECT_EQ(endpoint->popData()->peer, "p0");
  EXPECT_EQ(endpoint->popData()->peer, "p1");
  endpoint->clearData();
  EXPECT_EQ(endpoint->popData(), nullptr);
  endpoint->pushData(std::make_unique<DataItem>());
  endpoint->release();  // the queued item goes with the endpoint (LSan checks)
}

TEST_F(EndpointTest, WaitersKeepTheRequestState) {
  auto* endpoint = new TestStream();
  EXPECT_FALSE(endpoint->isAwaitingReply());
  endpoint->beginAwaitReply();
  endpoint->beginAwaitReply();
  endpoint->endAwaitReply();
  EXPECT_TRUE(endpoint->isAwaitingReply());
  endpoint->endAwaitReply();
  EXPECT_FALSE(endpoint->isAwaitingReply());
  EXPECT_EQ(endpoint->setState(1), 0);
  EXPECT_EQ(endpoint->setState(0), 1);
  endpoint->release();
}

TEST_F(EndpointTest, DatagramPeerMaps) {
  auto* dgram = new TestDgram(loopbackAddr(0));
  const std::string a = "127.0.0.1:7001", b = "127.0.0.1:7002", unseen = "127.0.0.1:7999";

  ACE_Time_Value before = ACE_OS::gettimeofday();
  ACE_Time_Value first = dgram->getLastTime(unseen);
  EXPECT_GE(first, before);
  EXPECT_EQ(dgram->list(), "");
  EXPECT_FALSE(dgram->hasRemote(unseen));

  dgram->setIds(b, "G2", "S2");
  dgram->setIds(a, "G1", "S1");
  dgram->touch(a);
  std::string ta = endpointTimeText(dgram->getLastTime(a));
  std::string tb = endpointTimeText(dgram->getLastTime(b));
  EXPECT_EQ(dgram->list(), "G1,S1," + a + ",1," + ta + ";G2,S2," + b + ",1," + tb + ";");
  EXPECT_TRUE(dgram->hasGlobalId("G2"));
  EXPECT_EQ(dgram->globalIdOf(a), "G1");

  std::ostringstream dump;
  dgram->dump(dump);
  std::string local = dgram->localText();
  EXPECT_EQ(dump.str(), "local=" + local + ",data=0,state=0\n" +
                            " ->globalId=G1\n ->shortId=S1\n ->remote=" + a +
                            "\n ->isUdp=1\n ->lastTime=" + ta + "\n\n" +
                            " ->globalId=G2\n ->shortId=S2\n ->remote=" + b +
                            "\n ->isUdp=1\n ->lastTime=" + tb + "\n\n");

  ACE_Time_Value kept = dgram->getLastTime(a);
  dgram->closeRemote(a);
  EXPECT_FALSE(dgram->hasRemote(a));
  EXPECT_FALSE(dgram->hasGlobalId("G1"));
  EXPECT_EQ(dgram->list(), "G2,S2," + b + ",1," + tb + ";");
  EXPECT_EQ(dgram->getLastTime(a), kept);
  dgram->handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::READ_MASK);
}

TEST_F(EndpointTest, StreamListAndDump) {
  Listener listener;
  auto* endpoint = new TestStream();
  auto client = listener.connect(*endpoint);
  endpoint->setIds(endpoint->remote(), "G9", "S9");
  endpoint->setIds("1.2.3.4:5", "other", "x");  // another peer: ignored
  std::string time = endpointTimeText(ACE_Time_Value::zero);
  EXPECT_EQ(endpoint->list(), "G9,S9," + endpoint->remote() + ",0," + time + ";");
  std::ostringstream dump;
  endpoint->dump(dump);
  EXPECT_EQ(dump.str().rfind("local=127.0.0.1:", 0), 0u);
  EXPECT_NE(dump.str().find(",data=0,state=0\n ->globalId=G9\n ->shortId=S9\n ->remote=" +
                            endpoint->remote() + "\n ->isUdp=0\n ->lastTime=" + time + "\n\n"),
            std::string::npos);
  endpoint->handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::READ_MASK);
}

// Each way a close can start ends in one disconnect line and one destruction.
TEST_F(EndpointTest, ClosedExactlyOnceWhoeverStartsIt) {
  struct Case {
    const char* name;
    std::function<void(Connection&, Listener&, ACE_Reactor*)> trigger;
  };
  const std::vector<Case> cases = {
      {"peer closes, input returns -1",
       [](Connection& c, Listener&, ACE_Reactor*) { c.client->close(); }},
      {"evicted by a newer connection under the same key",
       [](Connection& c, Listener& l, ACE_Reactor* r) {
         auto* newer = new TestStream();
         static std::unique_ptr<ACE_SOCK_Stream> newerClient;
         newerClient = l.connect(*newer);
         newer->setRemote(c.key);
         newer->reactor(r);
         newer->registerRead();
         StreamManager::instance()->add(c.key, newer);
         EXPECT_EQ(readBytes(*newerClient, 1), "\xCA");
         EXPECT_EQ(readBytes(*newerClient, 1, 200), "") << "greeted once";
         // The newer connection stays registered; the teardown closes it.
       }},
      {"removed from another thread",
       [](Connection& c, Listener&, ACE_Reactor*) {
         std::thread([key = c.key] { StreamManager::instance()->remove(key); }).join();
       }},
      {"removed by several threads at once while the peer closes",
       [](Connection& c, Listener&, ACE_Reactor*) {
         std::vector<std::thread> threads;
         for (int i = 0; i < 6; ++i)
           threads.emplace_back([&c, i] {
             if (i == 0)
               c.client->close();
             else if (i % 2)
               StreamManager::instance()->remove(c.key);
             else
               c.endpoint->closeRemote(c.key);
           });
         for (auto& t : threads) t.join();
       }},
  };
  ReactorThread reactor;
  Listener listener;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    destroyedStreams = 0;
    Connection connection = connectRegistered(listener, reactor.reactor());
    // Keep the endpoint alive here so that a racing close finds a live object.
    EndpointRef held(connection.endpoint);
    EXPECT_EQ(readBytes(*connection.client, 1), "\xCA");
    c.trigger(connection, listener, reactor.reactor());
    ASSERT_TRUE(waitFor([&] { return held->refCount() == 1; }));
    EXPECT_EQ(destroyedStreams.load(), 0);
    ACE_INET_Addr address;
    addressFromText(connection.key, address);
    EXPECT_NE(StreamManager::instance()->findByAddress(address).get(), held.get());
    held.reset();
    EXPECT_EQ(destroyedStreams.load(), 1);
    EXPECT_EQ(log.count(disconnectLine(connection.key)), 1);
    StreamManager::instance()->removeAll();
  }
}

// The reactor's close with nobody else holding the endpoint: it is freed
// inside its own close, and the reactor must not touch it afterwards.
TEST_F(EndpointTest, ReactorCloseFreesAnUnheldEndpoint) {
  ReactorThread reactor;
  Listener listener;
  CapturedLog log;
  destroyedStreams = 0;
  Connection connection = connectRegistered(listener, reactor.reactor());
  EXPECT_EQ(readBytes(*connection.client, 1), "\xCA");
  connection.client->close();
  ASSERT_TRUE(waitFor([] { return destroyedStreams.load() == 1; }));
  EXPECT_EQ(log.count(disconnectLine(connection.key)), 1);
  EXPECT_EQ(StreamManager::instance()->list(), "");
}

// Whole frames from several senders on one connection to a slow reader,
// while the peer maps of a datagram endpoint are read and written. What the
// socket does not take waits in the output queue, and the reactor writes it
// out as the reader makes room.
class SerialisedSendsTest : public EndpointTest,
                            public ::testing::WithParamInterface<ReactorThread::Kind> {};

TEST_P(SerialisedSendsTest, SendsOnOneConnectionAreSerialised) {
  ReactorThread reactor(GetParam());
  Listener listener;
  constexpr int kSenders = 4, kFrames = 40, kSize = 553 * 8;  // several text frames each
  auto* endpoint = new TestStream(5000, kSenders * kFrames * kSize);
  int small = 2048;
  auto client =
      listener.connect(*endpoint, small);  // small socket buffers: most bytes wait in the queue
  endpoint->stream().set_option(SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  endpoint->reactor(reactor.reactor());
  ASSERT_EQ(endpoint->registerRead(), 0);

  auto* dgram = new TestDgram(loopbackAddr(0));
  dgram->reactor(reactor.reactor());
  ASSERT_EQ(dgram->registerRead(), 0);
  ACE_INET_Addr dgramAddress;
  dgram->socket().get_local_addr(dgramAddress);

  std::atomic<bool> done{false};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kSenders; ++t)
    threads.emplace_back([endpoint, t, &refused] {
      std::string frame(kSize, char('A' + t));
      for (int i = 0; i < kFrames; ++i)
        if (endpoint->send(frame.data(), frame.size(), nullptr) != kSize) refused.fetch_add(1);
    });
  threads.emplace_back([&] {
    Receiver udp;
    for (int i = 0; i < 200 && !done.load(); ++i) {
      udp.sendTo("G" + std::to_string(i % 5), dgramAddress);
      dgram->getLastTime(addressText(udp.address()));
      dgram->list();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  std::string all;
  while (all.size() < std::size_t(kSenders * kFrames * kSize)) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));  // a slow reader
    std::size_t left = std::size_t(kSenders * kFrames * kSize) - all.size();
    std::string part = readBytes(*client, left < 4096 ? left : 4096);
    if (part.empty()) break;
    all += part;
  }
  done = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused.load(), 0);
  ASSERT_EQ(all.size(), std::size_t(kSenders * kFrames * kSize));
  for (std::size_t at = 0; at < all.size(); at += kSize)
    ASSERT_EQ(all.compare(at, kSize, std::string(kSize, all[at])), 0)
        << "frame at " << at << " is not whole";
  EXPECT_TRUE(waitFor([&] { return endpoint->queuedOutputBytes() == 0; }));

  reactor.reactor()->remove_handler(dgram, ACE_Event_Handler::READ_MASK);  // closes it
  reactor.stop();
  StreamManager::instance()->removeAll();
  endpoint->handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::READ_MASK);
}

INSTANTIATE_TEST_SUITE_P(Reactors, SerialisedSendsTest,
                         ::testing::Values(ReactorThread::kSelect, ReactorThread::kEpoll),
                         [](const auto& info) {
                           return info.param == ReactorThread::kEpoll ? "Epoll" : "Select";
                         });

// A send batch holds each connection's answers until it closes (or until
// something that can block sends them early) and then sends them in order;
// a send from a thread without a batch meanwhile goes behind the held bytes,
// and a connection closed inside the batch is only released.
TEST_F(EndpointTest, ASendBatchHoldsEachConnectionsAnswersUntilItCloses) {
  ReactorThread reactor(ReactorThread::kEpoll);
  Listener listener;
  Connection a = connectRegistered(listener, reactor.reactor());
  Connection b = connectRegistered(listener, reactor.reactor());
  ASSERT_EQ(readBytes(*a.client, 1), "\xCA");
  ASSERT_EQ(readBytes(*b.client, 1), "\xCA");

  SendBatch::open();
  EXPECT_EQ(a.endpoint->send("a1", 2, nullptr), 2);
  EXPECT_EQ(b.endpoint->send("b1", 2, nullptr), 2);
  EXPECT_EQ(a.endpoint->send("a2", 2, nullptr), 2);
  EXPECT_EQ(readBytes(*a.client, 1, 200), "") << "sent inside the batch";
  EXPECT_EQ(a.endpoint->queuedOutputBytes(), 4u);
  std::thread([&] { EXPECT_EQ(a.endpoint->send("x", 1, nullptr), 1); }).join();
  SendBatch::close();
  EXPECT_FALSE(SendBatch::isOpen());
  EXPECT_EQ(readBytes(*a.client, 5), "a1a2x");
  EXPECT_EQ(readBytes(*b.client, 2), "b1");
  EXPECT_EQ(readBytes(*a.client, 1, 200), "") << "sent twice";

  // Before anything that can block, what is held goes out; the batch stays.
  SendBatch::open();
  EXPECT_EQ(a.endpoint->send("h1", 2, nullptr), 2);
  SendBatch::sendHeld();
  EXPECT_EQ(readBytes(*a.client, 2), "h1");
  EXPECT_TRUE(SendBatch::isOpen());
  EXPECT_EQ(a.endpoint->send("h2", 2, nullptr), 2);
  EXPECT_EQ(readBytes(*a.client, 1, 200), "");
  std::string body;
  getHttpString("http://127.0.0.1:1/", body);  // an HTTP exchange sends first
  EXPECT_EQ(readBytes(*a.client, 2, 200), "h2");
  SendBatch::close();

  SendBatch::open();
  EXPECT_EQ(b.endpoint->send("b2", 2, nullptr), 2);
  b.endpoint->handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::READ_MASK);
  SendBatch::close();  // the batch's reference was the last one
  EXPECT_EQ(readBytes(*b.client, 2, 200), "") << "a connection closed in the batch sends nothing";
  EXPECT_EQ(a.endpoint->send("a3", 2, nullptr), 2);
  EXPECT_EQ(readBytes(*a.client, 2), "a3") << "without a batch a send goes out at once";
  reactor.stop();
}

// Senders with and without send batches on one connection, each batch
// closing after a few frames: every frame arrives whole and none is left
// behind in the queue.
TEST_F(EndpointTest, BatchedAndDirectSendersTogetherLoseNothing) {
  ReactorThread reactor(ReactorThread::kEpoll);
  Listener listener;
  constexpr int kSenders = 4, kFrames = 3000, kSize = 37;
  constexpr std::size_t kTotal = std::size_t(kSenders * kFrames * kSize);
  auto* endpoint = new TestStream(5000, kTotal);
  int small = 4096;  // small socket buffers: some bytes wait for the reactor
  auto client = listener.connect(*endpoint, small);
  endpoint->stream().set_option(SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  endpoint->reactor(reactor.reactor());
  ASSERT_EQ(endpoint->registerRead(), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kSenders; ++t)
    threads.emplace_back([&, t] {
      const std::string frame(kSize, char('A' + t));
      for (int i = 0; i < kFrames; ++i) {
        const bool batched = t % 2 == 0 && i % 5 != 4;
        if (batched && !SendBatch::isOpen()) SendBatch::open();
        EXPECT_EQ(endpoint->send(frame.data(), frame.size(), nullptr), kSize);
        if (SendBatch::isOpen() && (!batched || i % 3 == 0)) SendBatch::close();
      }
      if (SendBatch::isOpen()) SendBatch::close();
    });
  std::string all;
  while (all.size() < kTotal) {
    std::string part = readBytes(*client, std::min<std::size_t>(kTotal - all.size(), 8192), 3000);
    if (part.empty()) break;
    all += part;
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(all.size(), kTotal) << "frames left behind";
  for (std::size_t at = 0; at < all.size(); at += kSize)
    ASSERT_EQ(all.compare(at, kSize, std::string(kSize, all[at])), 0) << at;
  reactor.stop();
  endpoint->handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::READ_MASK);
}

// A peer that never reads: the senders go on at once, each send either
// sent or queued, until the queue would pass its limit. Then the queue is
// dropped, one line is logged, further sends are refused, and the reactor
// closes the connection.
TEST_F(EndpointTest, APeerThatNeverReadsIsClosedAtTheQueueLimit) {
  ReactorThread reactor(ReactorThread::kEpoll);  // as the service runs it
  Listener listener;
  CapturedLog log;
  destroyedStreams = 0;
  constexpr std::size_t kLimit = 16384;
  auto* endpoint = new TestStream(2000, kLimit);
  auto client = listener.connect(*endpoint, 2048);
  endpoint->reactor(reactor.reactor());
  ASSERT_EQ(endpoint->registerRead(), 0);
  StreamManager::instance()->add(endpoint->remote(), endpoint);
  const std::string key = endpoint->remote();

  const std::string frame(553, 'T');
  int accepted = 0, refused = 0;
  std::size_t mostQueued = 0;
  {
    EndpointRef held(endpoint);
    for (int i = 0; i < 20000 && refused < 3; ++i) {
      if (held->send(frame.data(), frame.size(), nullptr) == int(frame.size())) {
        ++accepted;
        mostQueued =
            std::max(mostQueued, static_cast<StreamEndPointBase*>(held.get())->queuedOutputBytes());
      } else {
        ++refused;
      }
    }
    EXPECT_TRUE(static_cast<StreamEndPointBase*>(held.get())->sendQueueOverflowed());
  }
  EXPECT_EQ(refused, 3) << "the limit was never reached";
  EXPECT_GT(accepted, int(kLimit / frame.size()));
  EXPECT_LE(mostQueued, kLimit);
  ASSERT_TRUE(waitFor([] { return destroyedStreams.load() == 1; })) << "closed by the reactor";
  EXPECT_EQ(
      log.count("网络通信：连接" + key + "的待发送数据超过16384字节，对端不读取数据，关闭连接"), 1);
  EXPECT_EQ(log.count(disconnectLine(key)), 1);
  EXPECT_EQ(StreamManager::instance()->list(), "");
}

// The datagram peers fill their table up to the limit; a new one then
// drops the peer silent longest: heard last longest ago, or never heard
// since it was entered.
TEST_F(EndpointTest, DatagramPeersBeyondTheLimitDropTheLongestSilent) {
  auto* dgram = new TestDgram(loopbackAddr(0), 3);
  const std::string a = "127.0.0.1:7301", b = "127.0.0.1:7302", c = "127.0.0.1:7303",
                    d = "127.0.0.1:7304", e = "127.0.0.1:7305";
  for (const std::string& peer : {a, b, c}) {
    EXPECT_TRUE(dgram->dropLongestSilentFor(peer).empty());
    dgram->setIds(peer, "G" + peer.substr(peer.size() - 1), "");
  }
  dgram->touch(a);  // b is silent longest now, then c, then a
  EXPECT_TRUE(dgram->dropLongestSilentFor(b).empty()) << "a peer it holds needs no room";
  EXPECT_EQ(dgram->dropLongestSilentFor(d), std::vector<std::string>{b});
  dgram->setIds(d, "G4", "");
  EXPECT_FALSE(dgram->hasRemote(b));
  EXPECT_FALSE(dgram->hasGlobalId("G2"));
  EXPECT_EQ(dgram->peerCount(), 3u);
  dgram->touch(c);
  EXPECT_EQ(dgram->dropLongestSilentFor(e), std::vector<std::string>{a});
  EXPECT_TRUE(dgram->hasRemote(c));
  EXPECT_TRUE(dgram->hasRemote(d));
  dgram->handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::READ_MASK);
}

}  // namespace
