#pragma once
// Shared pieces of the endpoint, registry and send-path tests: a reactor on
// its own thread, loopback TCP pairs accepted into test endpoints, UDP
// receivers, and a captured run log.
#include <ace/Dev_Poll_Reactor.h>
#include <ace/INET_Addr.h>
#include <ace/Reactor.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Dgram.h>
#include <ace/SOCK_Stream.h>
#include <ace/Select_Reactor.h>
#include <ace/Thread.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "utility/log/RunLog.h"
#include "utility/net/DgramEndPointBase.h"
#include "utility/net/InetAddressText.h"
#include "utility/net/StreamEndPointBase.h"
#include "utility/net/StreamManager.h"

using namespace tavok;

namespace loopback {

inline std::atomic<int> destroyedStreams{0};
inline std::atomic<int> destroyedDgrams{0};

// Waits up to 10 s for a condition (generous: the tests never depend on
// tight timing, only on progress).
inline bool waitFor(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A TCP endpoint that reads what arrives and closes when the peer closes.
class TestStream : public StreamEndPointBase {
 public:
  explicit TestStream(int timeoutMs = 2000, std::size_t sendQueueLimit = kDefaultSendQueueLimit)
      : StreamEndPointBase(timeoutMs, sendQueueLimit) {}
  ~TestStream() override { destroyedStreams.fetch_add(1); }
  int handle_input(ACE_HANDLE) override {
    uint8_t buffer[512];
    ssize_t n = recv(buffer, sizeof buffer, &endpointTimeout);
    if (n <= 0) return -1;
    received.fetch_add(int(n));
    touch(remote());
    return 0;
  }
  std::atomic<int> received{0};
};

// A datagram endpoint whose input registers each new sender and records a
// heartbeat for it, as the service's own endpoint does.
class TestDgram : public DgramEndPointBase {
 public:
  explicit TestDgram(const ACE_INET_Addr& local, std::size_t peerLimit = kNoPeerLimit)
      : DgramEndPointBase(local, peerLimit) {}
  ~TestDgram() override { destroyedDgrams.fetch_add(1); }
  int handle_input(ACE_HANDLE) override {
    uint8_t buffer[kDatagramSize];
    ACE_INET_Addr from;
    ssize_t n = socket().recv(buffer, sizeof buffer, from);
    if (n < 0) return 0;
    std::string sender = addressText(from);
    if (!hasRemote(sender) || !StreamManager::instance()->findDatagramPeer(from)) {
      makeRoomFor(sender);
      setIds(sender, "", "");
      StreamManager::instance()->add(sender, this);
    }
    setDatagram(buffer, int(n));
    touch(sender);
    if (n > 1) StreamManager::instance()->setIds(this, sender, std::string((char*)buffer, n), "s");
    datagrams.fetch_add(1);
    return 0;
  }
  std::atomic<int> datagrams{0};
};

// A select reactor (or the epoll reactor the service runs) running its
// event loop on its own thread.
class ReactorThread {
 public:
  enum Kind { kSelect, kEpoll };
  explicit ReactorThread(Kind kind = kSelect) : reactor_(makeImpl(kind), true) {
    thread_ = std::thread([this] {
      reactor_.owner(ACE_Thread::self());
      while (running_.load()) {
        ACE_Time_Value slice(0, 20000);
        reactor_.handle_events(slice);
      }
    });
  }
  ~ReactorThread() { stop(); }
  void stop() {
    if (!thread_.joinable()) return;
    running_.store(false);
    reactor_.notify();
    thread_.join();
  }
  ACE_Reactor* reactor() { return &reactor_; }

 private:
  static ACE_Reactor_Impl* makeImpl(Kind kind) {
    if (kind == kEpoll)
      return new ACE_Dev_Poll_Reactor(ACE::max_handles(), false, nullptr, nullptr, 0, nullptr, 0);
    return new ACE_Select_Reactor();
  }

  ACE_Reactor reactor_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

inline ACE_INET_Addr loopbackAddr(uint16_t port = 0) {
  ACE_INET_Addr a;
  a.set(port, ACE_UINT32(INADDR_LOOPBACK));
  return a;
}

// A listening socket on 127.0.0.1 at a free port.
class Listener {
 public:
  Listener() {
    ACE_INET_Addr any = loopbackAddr(0);
    EXPECT_EQ(acceptor_.open(any, 1, PF_INET), 0);
    acceptor_.get_local_addr(address_);
  }
  ~Listener() { acceptor_.close(); }
  // Connects a client and accepts it into the endpoint; the client's
  // socket is returned.
  // clientRecvBuffer > 0 sets the client's receive buffer before connecting.
  std::unique_ptr<ACE_SOCK_Stream> connect(StreamEndPointBase& endpoint, int clientRecvBuffer = 0) {
    auto client = std::make_unique<ACE_SOCK_Stream>();
    ACE_SOCK_Connector connector;
    if (clientRecvBuffer > 0) {
      client->open(SOCK_STREAM, PF_INET, 0, 0);
      client->set_option(SOL_SOCKET, SO_RCVBUF, &clientRecvBuffer, sizeof clientRecvBuffer);
    }
    EXPECT_EQ(connector.connect(*client, address_), 0);
    ACE_INET_Addr peer;
    EXPECT_EQ(acceptor_.accept(endpoint.stream(), &peer), 0);
    endpoint.setRemote(addressText(peer));
    return client;
  }

 private:
  ACE_SOCK_Acceptor acceptor_;
  ACE_INET_Addr address_;
};

// Accepts a connection into a new endpoint, registers it with the reactor
// and the registry (as the acceptor does).
struct Connection {
  TestStream* endpoint;  // the registry and the reactor hold it
  std::unique_ptr<ACE_SOCK_Stream> client;
  std::string key;
};
inline Connection connectRegistered(Listener& listener, ACE_Reactor* reactor,
                                    int timeoutMs = 2000) {
  auto* endpoint = new TestStream(timeoutMs);
  auto client = listener.connect(*endpoint);
  endpoint->reactor(reactor);
  EXPECT_EQ(endpoint->registerRead(), 0);
  StreamManager::instance()->add(endpoint->remote(), endpoint);
  return {endpoint, std::move(client), endpoint->remote()};
}

// Reads exactly n bytes from a client socket (5 s limit by default; a short
// limit where the test expects nothing more).
inline std::string readBytes(ACE_SOCK_Stream& client, std::size_t n, int limitMs = 5000) {
  std::string out(n, '\0');
  ACE_Time_Value limit(limitMs / 1000, (limitMs % 1000) * 1000);
  size_t got = 0;
  client.recv_n(out.data(), n, &limit, &got);
  out.resize(got);
  return out;
}

// A UDP socket on 127.0.0.1 at a free port.
class Receiver {
 public:
  Receiver() {
    EXPECT_EQ(socket_.open(loopbackAddr(0), PF_INET), 0);
    socket_.get_local_addr(address_);
  }
  ~Receiver() { socket_.close(); }
  const ACE_INET_Addr& address() const { return address_; }
  uint16_t port() const { return address_.get_port_number(); }
  // The next datagram (empty after 5 s).
  std::string next(ACE_INET_Addr* from = nullptr) {
    char buffer[16384];
    ACE_INET_Addr sender;
    ACE_Time_Value limit(5);
    ssize_t n = socket_.recv(buffer, sizeof buffer, sender, 0, &limit);
    if (from) *from = sender;
    return n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
  }
  void sendTo(const std::string& bytes, const ACE_INET_Addr& to) {
    socket_.send(bytes.data(), bytes.size(), to);
  }

 private:
  ACE_SOCK_Dgram socket_;
  ACE_INET_Addr address_;
};

// The run log written to a file of the test's own, read back as text.
class CapturedLog {
 public:
  CapturedLog() {
    char pattern[] = "/tmp/tavok-log-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd >= 0) ::close(fd);
    path_ = pattern;
    std::lock_guard<std::mutex> lock(logMutex());
    openLogFile(path_);
  }
  ~CapturedLog() {
    {
      std::lock_guard<std::mutex> lock(logMutex());
      closeLogFile();
    }
    std::remove(path_.c_str());
  }
  std::string text() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int count(const std::string& needle) const {
    std::string all = text();
    int n = 0;
    for (std::size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
      ++n;
    return n;
  }

 private:
  std::string path_;
};

inline std::string disconnectLine(const std::string& key) {
  return "来自 " + key + " 的设备已经断开";
}

}  // namespace loopback
