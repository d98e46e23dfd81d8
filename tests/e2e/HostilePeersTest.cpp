// Peers that attack the service's network side: a controller that never
// reads its answers, a process out of descriptors, a datagram forged from a
// connected controller's address, a flood of datagrams from fresh ports.
// The other controllers go on being served and the library stays bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackAddress.h"
#include "SimController.h"
#include "SimSite.h"
#include "SiteFixture.h"

namespace {

using namespace std::chrono_literals;
using tavoksim::Bytes;
using tavoksim::DeviceFrameKind;
using tavoksim::ReceivedKind;
using tavoksim::SimController;
using tavoksim::Transport;

using site::controllerAt;
using site::kOk;

using Clock = std::chrono::steady_clock;

// Under a sanitizer resident memory says little about the library's own:
// freed memory is held back (address) or shadowed several times (thread).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedHeap = true;
#else
constexpr bool kSanitizedHeap = false;
#endif

int count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

long rssKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

bool isTimeAnswer(const tavoksim::Received& r) {
  return r.kind == ReceivedKind::CommandFrame && r.bytes.size() > 28 && r.bytes[28] == 0x26;
}

std::size_t timeAnswers(const std::vector<tavoksim::Received>& received) {
  return std::size_t(std::count_if(received.begin(), received.end(), isTimeAnswer));
}

// One time request and its answer; the round trip, or a negative time when
// no answer came within the limit.
std::chrono::milliseconds roundTrip(SimController& c, std::chrono::milliseconds limit) {
  const std::size_t before = timeAnswers(c.received());
  const auto start = Clock::now();
  if (!c.sendDeviceFrame(DeviceFrameKind::TimeRequest, 0, "rtt")) return -1ms;
  if (!c.waitFor([&](const auto& received) { return timeAnswers(received) > before; }, limit))
    return -1ms;
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

sockaddr_in loopbackAddress(uint32_t address, int port) {
  return tavoksim::socketAddress(address, static_cast<uint16_t>(port));
}

// A socket of the kind bound to address:port (0: any port); -1 on failure.
int boundSocket(int type, uint32_t address, int port, int receiveBuffer = 0) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receiveBuffer > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in local = loopbackAddress(address, port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The next datagram on fd within the limit, empty when none.
std::string nextDatagram(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, int(limit.count())) != 1) return "";
  char buffer[4096];
  ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
}

Bytes prefixed(const Bytes& frame) {
  const std::size_t n = frame.size();
  Bytes out = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

// The addresses cmdcode 81 lists, one per registered connection or peer.
int listedPeers(site::Site& s) { return count(s.call(81, ""), ";"); }

// A controller on a small receive window sends time requests as fast as it
// can and never reads the answers. A message worker that waited in a send
// to this one peer would hold up every other controller behind it.
TEST(HostilePeers, AControllerThatNeverReadsIsClosedWhileTheOthersKeepTheirRoundTrip) {
  site::Site s({{"net", {{"thread-cnt", "1"}}}});
  ASSERT_TRUE(s.loaded());
  ASSERT_EQ(s.call(0, ""), kOk);
  std::vector<std::unique_ptr<SimController>> normal;
  for (uint32_t i = 0; i < 3; ++i) {
    normal.push_back(
        std::make_unique<SimController>(controllerAt(s.port(), 0x7F002801 + i, Transport::Tcp)));
    ASSERT_TRUE(normal.back()->open());
    ASSERT_GE(roundTrip(*normal.back(), 10s).count(), 0);
  }
  const long rssBefore = rssKiB();

  const uint32_t kSilentAddress = 0x7F002863;
  int silent = boundSocket(SOCK_STREAM, kSilentAddress, 0, 4096);
  ASSERT_GE(silent, 0);
  sockaddr_in service = loopbackAddress(0x7F000001, s.port());
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&service), sizeof service), 0);
  // Sends time requests in batches until the connection fails, stop() or a
  // minute; never reads.
  struct Attacker {
    explicit Attacker(int fd) : fd(fd), thread([this] { run(); }) {}
    ~Attacker() { stop(); }
    void stop() {
      running = false;
      if (thread.joinable()) thread.join();
    }
    void run() {
      Bytes batch;
      const Bytes one = prefixed(tavoksim::encodeDeviceFrame(DeviceFrameKind::TimeRequest, 0, "x"));
      for (int i = 0; i < 200; ++i) batch.insert(batch.end(), one.begin(), one.end());
      const auto deadline = Clock::now() + 60s;
      while (running.load() && Clock::now() < deadline) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 100) != 1) continue;
        if (p.revents & (POLLERR | POLLHUP)) break;
        ssize_t n = ::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN) break;  // the service closed the connection
        if (n > 0) requests += long(n) / long(one.size());
      }
    }
    int fd;
    std::atomic<bool> running{true};
    std::atomic<long> requests{0};
    std::thread thread;
  };
  auto attacker = std::make_unique<Attacker>(silent);

  // The other controllers are answered all the while, each round trip
  // well within its limit, until the silent one has been closed.
  const std::string closedLine = "的待发送数据超过";
  std::chrono::milliseconds slowest{0};
  int rounds = 0;
  bool closed = false;
  const auto deadline = Clock::now() + 60s;
  while (Clock::now() < deadline && !(closed && rounds >= 10)) {
    for (auto& c : normal) {
      const auto rtt = roundTrip(*c, 5s);
      ASSERT_GE(rtt.count(), 0) << "a normal controller waited past 5 s, round " << rounds;
      slowest = std::max(slowest, rtt);
    }
    ++rounds;
    closed = closed || s.runLog().find(closedLine) != std::string::npos;
  }
  attacker->stop();
  ::close(silent);
  std::printf("rounds %d, slowest round trip %lld ms, requests sent by the silent peer %ld\n",
              rounds, static_cast<long long>(slowest.count()), attacker->requests.load());
  EXPECT_TRUE(closed) << "the connection that never reads was not closed";
  EXPECT_EQ(count(s.runLog(), closedLine), 1);
  const std::string listed = s.call(81, "");
  EXPECT_EQ(listed.find(tavoksim::addressText(kSilentAddress) + ";"), std::string::npos) << listed;
  const long grownKiB = rssKiB() - rssBefore;
  std::printf("resident memory grew by %ld KiB\n", grownKiB);
  if (!kSanitizedHeap) {
    EXPECT_LT(grownKiB, 32 * 1024);
  }
  EXPECT_EQ(s.call(1, ""), kOk);
}

// Forks a child that runs `body` with the pipe ends it needs; the parent
// runs `parent` meanwhile and then waits for the child (killed after the
// limit). The child's exit status, or -1.
int withChild(const std::function<int()>& body, const std::function<void()>& parent,
              std::chrono::seconds limit) {
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) ::_exit(body());
  parent();
  const auto deadline = Clock::now() + limit;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(20ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Takes every descriptor the process may still open; returns them.
std::vector<int> exhaustDescriptors() {
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = rlim_t(highest + 32);
  ::setrlimit(RLIMIT_NOFILE, &limit);
  std::vector<int> taken;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  return taken;
}

// With no descriptor left, the pending connections cannot be accepted. The
// acceptor pauses a second each time, with one log line per pause, and
// takes them once descriptors are free again, instead of failing to accept
// in a tight loop.
TEST(HostilePeers, TheAcceptorPausesWhileTheProcessHasNoDescriptorLeft) {
  const int port = site::freePort();
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  constexpr int kPending = 4;
  constexpr auto kHeld = 3s;
  bool greeted[kPending] = {};

  const int failLines = withChild(
      [&]() -> int {
        site::Site s({{"net", {{"port", std::to_string(port)}}}});
        if (!s.loaded() || s.call(0, "") != kOk) return 250;
        // One controller comes and goes before the descriptors run out,
        // and the start's own work on other threads (the record
        // database's tables) is done: the undefined-behaviour checker
        // needs a descriptor the first time it meets a class.
        SimController early(controllerAt(port, 0x7F0029F0, Transport::Tcp));
        if (!early.open() || !early.waitForCount(ReceivedKind::Greeting, 1, 10s)) return 253;
        early.close();
        std::this_thread::sleep_for(1500ms);
        std::vector<int> taken = exhaustDescriptors();
        char byte = 'r';
        if (::write(ready[1], &byte, 1) != 1) return 251;
        if (::read(release[0], &byte, 1) != 1) return 252;
        for (int fd : taken) ::close(fd);
        std::this_thread::sleep_for(2s);  // the pause ends; the pending connections are taken
        const int lines = count(s.runLog(), "accept client fail");
        return std::min(lines, 249);
      },
      [&] {
        pollfd p{ready[0], POLLIN, 0};
        if (::poll(&p, 1, 60000) != 1) return;
        char byte = 0;
        if (::read(ready[0], &byte, 1) != 1) return;
        int clients[kPending];
        for (int i = 0; i < kPending; ++i) {
          clients[i] = boundSocket(SOCK_STREAM, 0x7F002901 + uint32_t(i), 0);
          sockaddr_in service = loopbackAddress(0x7F000001, port);
          ::connect(clients[i], reinterpret_cast<sockaddr*>(&service), sizeof service);
        }
        std::this_thread::sleep_for(kHeld);
        byte = 'g';
        if (::write(release[1], &byte, 1) != 1) return;
        for (int i = 0; i < kPending; ++i) {
          pollfd c{clients[i], POLLIN, 0};
          char greeting = 0;
          greeted[i] = ::poll(&c, 1, 10000) == 1 && ::recv(clients[i], &greeting, 1, 0) == 1 &&
                       greeting == '\xCA';
          ::close(clients[i]);
        }
      },
      120s);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  ASSERT_LT(failLines, 250) << "the child failed before the test (" << failLines << ")";
  std::printf("accept failure lines in %lld s: %d\n", static_cast<long long>(kHeld.count()),
              failLines);
  EXPECT_GE(failLines, 1);
  EXPECT_LE(failLines, 6) << "one line per pause of a second, not one per attempt";
  for (int i = 0; i < kPending; ++i) EXPECT_TRUE(greeted[i]) << "pending connection " << i;
}

// Anyone can send a datagram with a controller's source address and port;
// it must not pass for a newer connection from that address and close the
// controller's TCP connection.
TEST(HostilePeers, ADatagramFromAConnectedControllersAddressLeavesItConnected) {
  site::Site s({{"net", {{"thread-cnt", "1"}}}});
  ASSERT_TRUE(s.loaded());
  ASSERT_EQ(s.call(0, ""), kOk);
  const uint32_t kAddress = 0x7F002A01;
  SimController tcp(controllerAt(s.port(), kAddress, Transport::Tcp));
  ASSERT_TRUE(tcp.open());
  ASSERT_TRUE(tcp.waitForCount(ReceivedKind::Greeting, 1, 5s));

  // The same address and port, over UDP: a keep-alive and a time request.
  int forged = boundSocket(SOCK_DGRAM, kAddress, tcp.localPort());
  ASSERT_GE(forged, 0);
  sockaddr_in service = loopbackAddress(0x7F000001, s.port());
  const Bytes timeRequest = tavoksim::encodeDeviceFrame(DeviceFrameKind::TimeRequest, 0, "forged");
  ::sendto(forged, "\xC9", 1, 0, reinterpret_cast<sockaddr*>(&service), sizeof service);
  ::sendto(forged, timeRequest.data(), timeRequest.size(), 0, reinterpret_cast<sockaddr*>(&service),
           sizeof service);
  // The datagram peer is registered apart and answered by datagram.
  EXPECT_EQ(nextDatagram(forged, 5000ms), "\xCA");
  EXPECT_EQ(nextDatagram(forged, 5000ms), "\xC9");
  const std::string answer = nextDatagram(forged, 5000ms);
  EXPECT_EQ(answer.size(), 40u);
  ::close(forged);

  // The TCP controller is still connected and served over its connection.
  const auto rtt = roundTrip(tcp, 5s);
  EXPECT_GE(rtt.count(), 0);
  EXPECT_TRUE(tcp.sendKeepAlive());
  EXPECT_TRUE(tcp.waitForCount(ReceivedKind::KeepAliveAnswer, 1, 5s));
  EXPECT_FALSE(tcp.peerClosed());
  EXPECT_EQ(timeAnswers(tcp.received()), 1u)
      << "the forged request's answer went to the datagram peer";
  EXPECT_EQ(tcp.count(ReceivedKind::Greeting), 1u);
  const std::string log = s.runLog();
  EXPECT_EQ(log.find("来自 " + tcp.managedKey() + " 的设备已经断开"), std::string::npos);
  EXPECT_EQ(log.find("来自相同的源地址的连接已经存在"), std::string::npos);
  EXPECT_EQ(count(s.call(81, ""), tavoksim::addressText(kAddress) + ";"), 2) << "one TCP, one UDP";
  EXPECT_EQ(s.call(1, ""), kOk);
}

// Datagrams from ever new source ports each register a peer. The peers stay
// within [net] max-udp-peers: the longest silent go first, a controller
// that keeps talking stays, and the eviction is logged once per burst.
TEST(HostilePeers, DatagramPeersStayWithinTheirBoundUnderAFloodFromFreshPorts) {
  constexpr int kBound = 64, kFlood = 3000;
  site::Site s({{"net", {{"max-udp-peers", std::to_string(kBound)}}}});
  ASSERT_TRUE(s.loaded());
  ASSERT_EQ(s.call(0, ""), kOk);
  SimController steady(controllerAt(s.port(), 0x7F002B01, Transport::Udp));
  ASSERT_TRUE(steady.open());
  ASSERT_TRUE(steady.sendKeepAlive());
  ASSERT_TRUE(steady.waitForCount(ReceivedKind::KeepAliveAnswer, 1, 5s));

  sockaddr_in service = loopbackAddress(0x7F000001, s.port());
  int peak = 0;
  for (int i = 0; i < kFlood; ++i) {
    int fd = boundSocket(SOCK_DGRAM, 0x7F002B02, 0);
    ASSERT_GE(fd, 0);
    ::sendto(fd, "\xC9", 1, 0, reinterpret_cast<sockaddr*>(&service), sizeof service);
    ::close(fd);
    if (i % 16 == 15) {
      const std::size_t answered = steady.count(ReceivedKind::KeepAliveAnswer);
      ASSERT_TRUE(steady.sendKeepAlive());
      ASSERT_TRUE(steady.waitForCount(ReceivedKind::KeepAliveAnswer, answered + 1, 5s));
    }
    if (i % 500 == 499) peak = std::max(peak, listedPeers(s));
  }
  peak = std::max(peak, listedPeers(s));
  const std::string listed = s.call(81, "");
  std::printf("peers listed at most %d, cmdcode 81 answered %zu bytes\n", peak, listed.size());
  EXPECT_LE(peak, kBound);
  EXPECT_GT(peak, kBound / 2);
  EXPECT_NE(listed.find(tavoksim::addressText(0x7F002B01) + ";"), std::string::npos)
      << "the steady one stays";
  EXPECT_EQ(steady.count(ReceivedKind::Greeting), 1u) << "never evicted, so never greeted again";
  EXPECT_EQ(count(s.runLog(), "个数据报对端"), 1) << "one line for the burst";
  EXPECT_EQ(s.call(1, ""), kOk);
}

}  // namespace
