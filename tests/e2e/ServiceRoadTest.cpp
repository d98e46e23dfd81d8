// The door service as a host runs it: cmdcode 0 starts it, simulated
// controllers connect over TCP and UDP from their own loopback addresses,
// and cmdcode 1 stops it, leaving no thread and no port behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "SimController.h"
#include "SimFleet.h"
#include "SimSite.h"
#include "SiteFixture.h"

namespace {

using namespace std::chrono_literals;
using tavoksim::DeviceFrameKind;
using tavoksim::ReceivedKind;
using tavoksim::SimController;
using tavoksim::SimControllerOptions;
using tavoksim::Transport;

using site::controllerAt;
using site::kOk;

// True when a socket of the kind can bind the port again (as a restarted
// server would, with address reuse: closed connections may linger).
bool portFree(int port, int type) {
  int fd = ::socket(AF_INET, type, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The packet dumps the service wrote, oldest first.
std::vector<std::string> dumps(const site::Site& s) {
  std::vector<std::string> contents;
  for (const std::string& name : s.dumpNames()) contents.push_back(s.readFile("xml/" + name));
  return contents;
}

site::Config dumpingConfig() { return {{"net", {{"save-package", "1"}, {"thread-cnt", "2"}}}}; }

TEST(ServiceRoad, ServesTcpAndUdpControllersAndStopsClean) {
  // A first thread makes the runtime start its own helpers (the thread
  // sanitizer has one) before the count is taken.
  std::thread([] {}).join();
  const int threadsBefore = site::threadCount();
  site::Site s(dumpingConfig());
  ASSERT_TRUE(s.loaded());
  ASSERT_EQ(s.call(0, ""), kOk);
  // The library found its own folder: its working folders are there.
  for (const char* folder : {"tmp", "xml", "img", "log", "data"})
    EXPECT_TRUE(s.exists(folder)) << folder;

  SimController tcp(controllerAt(s.port(), 0x7F000102, Transport::Tcp));
  ASSERT_TRUE(tcp.open());
  EXPECT_TRUE(tcp.waitForCount(ReceivedKind::Greeting, 1, 5s));
  ASSERT_TRUE(tcp.sendKeepAlive());
  EXPECT_TRUE(tcp.waitForCount(ReceivedKind::KeepAliveAnswer, 1, 5s));
  ASSERT_TRUE(tcp.sendDeviceFrame(DeviceFrameKind::CardRecord, 0x12345678, "tcp-card"));

  SimController udp(controllerAt(s.port(), 0x7F000103, Transport::Udp));
  ASSERT_TRUE(udp.open());
  ASSERT_TRUE(udp.sendKeepAlive());
  EXPECT_TRUE(udp.waitForCount(ReceivedKind::Greeting, 1, 5s));  // greeted before the first answer
  EXPECT_TRUE(udp.waitForCount(ReceivedKind::KeepAliveAnswer, 1, 5s));
  ASSERT_TRUE(udp.sendDeviceFrame(DeviceFrameKind::EventLog, 7, "udp-event"));
  ASSERT_TRUE(udp.sendKeepAlive());
  EXPECT_TRUE(udp.waitForCount(ReceivedKind::KeepAliveAnswer, 2, 5s));
  EXPECT_EQ(udp.count(ReceivedKind::Greeting), 1u);  // a known peer is greeted once

  // Each frame was dispatched once, as sent.
  std::vector<std::string> units;
  for (int i = 0; i < 100 && (units = dumps(s)).size() < 2; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_NE(units[0].find("tcp-card"), std::string::npos);
  EXPECT_NE(units[1].find("udp-event"), std::string::npos);
  EXPECT_EQ(units[0].substr(0, 2), std::string("\xC8\x02"));

  EXPECT_EQ(s.call(1, ""), kOk);
  EXPECT_TRUE(tcp.waitFor([&](const auto&) { return tcp.peerClosed(); }, 5s));
  // Every library thread was joined (a joined thread may stay listed for a
  // moment after its join).
  for (int i = 0; i < 100 && site::threadCount() != threadsBefore; ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(site::threadCount(), threadsBefore);
  EXPECT_TRUE(portFree(s.port(), SOCK_STREAM));
  EXPECT_TRUE(portFree(s.port(), SOCK_DGRAM));
  EXPECT_EQ(s.call(1, ""), kOk);  // a second stop is harmless

  std::string log = s.runLog();
  EXPECT_NE(log.find("\xB7\xFE\xCE\xF1\xC6\xF4\xB6\xAF\xCD\xEA\xB3\xC9"),
            std::string::npos);  // 服务启动完成 in GBK
}

// TCP_NODELAY on this process's accepted socket whose peer is the address
// (the library runs in the test's process); -1 when no such socket.
int noDelayOfAcceptedFrom(uint32_t peerAddress, int localPort) {
  int found = -1;
  DIR* fds = ::opendir("/proc/self/fd");
  while (dirent* entry = fds != nullptr ? ::readdir(fds) : nullptr) {
    const int fd = std::atoi(entry->d_name);
    sockaddr_in local{}, peer{};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != localPort ||
        ntohl(peer.sin_addr.s_addr) != peerAddress)
      continue;
    int value = 0;
    socklen_t size = sizeof value;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &size) == 0) found = value;
  }
  if (fds != nullptr) ::closedir(fds);
  return found;
}

TEST(ServiceRoad, AcceptedControllerConnectionsSendWithoutDelay) {
  site::Site s;
  ASSERT_TRUE(s.loaded());
  ASSERT_EQ(s.call(0, ""), kOk);
  SimController tcp(controllerAt(s.port(), 0x7F000104, Transport::Tcp));
  ASSERT_TRUE(tcp.open());
  ASSERT_TRUE(tcp.waitForCount(ReceivedKind::Greeting, 1, 5s));
  EXPECT_EQ(noDelayOfAcceptedFrom(0x7F000104, s.port()), 1);
  EXPECT_EQ(s.call(1, ""), kOk);
}

TEST(ServiceRoad, UdpBytesOfOneSenderAreNeverFramedWithAnother) {
  site::Site s(dumpingConfig());
  ASSERT_TRUE(s.loaded());
  ASSERT_EQ(s.call(0, ""), kOk);
  SimController a(controllerAt(s.port(), 0x7F000105, Transport::Udp));
  SimController b(controllerAt(s.port(), 0x7F000106, Transport::Udp));
  ASSERT_TRUE(a.open());
  ASSERT_TRUE(b.open());
  // A's frame announces 0x40 payload bytes and brings 2: it waits.
  ASSERT_TRUE(a.sendRaw({0xC8, 0x01, 0x00, 0x40, 0, 0, 0, 0, 'x', 'y'}));
  ASSERT_TRUE(a.waitForCount(ReceivedKind::Greeting, 1, 5s));
  ASSERT_TRUE(b.sendCardSwipe("12345678"));
  std::vector<std::string> units;
  for (int i = 0; i < 100 && (units = dumps(s)).empty(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0], "12345678");
  ASSERT_TRUE(a.sendKeepAlive());  // A is still answered
  EXPECT_TRUE(a.waitForCount(ReceivedKind::KeepAliveAnswer, 1, 5s));
  EXPECT_EQ(s.call(1, ""), kOk);
}

TEST(ServiceRoad, KeepAliveTellsAControllerItsRightsAreWaiting) {
  site::Site s;
  ASSERT_TRUE(s.loaded());
  std::filesystem::create_directory(s.folder() + reinterpret_cast<const char*>(u8"/权限同步"));
  s.writeFile(reinterpret_cast<const char*>(u8"权限同步/DEV01-待处理.txt"), "rights\n");
  s.writeFile(reinterpret_cast<const char*>(u8"x-待处理.txt"), "rights\n");
  ASSERT_EQ(s.call(0, ""), kOk);

  struct Case {
    uint32_t address;
    const char* deviceId;
    ReceivedKind answer;
  };
  const Case cases[] = {
      {0x7F000107, "DEV01", ReceivedKind::RightsWaiting},
      {0x7F000108, "DEV02", ReceivedKind::KeepAliveAnswer},
      {0x7F000109, "../x", ReceivedKind::KeepAliveAnswer},  // never a path outside the folder
  };
  for (const Case& c : cases) {
    SimController tcp(controllerAt(s.port(), c.address, Transport::Tcp));
    ASSERT_TRUE(tcp.open());
    ASSERT_TRUE(tcp.waitForCount(ReceivedKind::Greeting, 1, 5s));
    std::string heartbeat = std::string("s1|a|b|c|d|") + c.deviceId;
    ASSERT_TRUE(tcp.sendDeviceFrame(DeviceFrameKind::Heartbeat, 0, heartbeat));
    ASSERT_TRUE(tcp.sendKeepAlive());
    EXPECT_TRUE(tcp.waitForCount(c.answer, 1, 5s)) << c.deviceId;
  }
  EXPECT_EQ(s.call(1, ""), kOk);
}

TEST(ServiceRoad, StartsAgainAfterAStop) {
  site::Site s(dumpingConfig());
  ASSERT_TRUE(s.loaded());
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(s.call(0, ""), kOk) << run;
    SimController tcp(controllerAt(s.port(), 0x7F000104, Transport::Tcp));
    ASSERT_TRUE(tcp.open());
    EXPECT_TRUE(tcp.waitForCount(ReceivedKind::Greeting, 1, 5s)) << run;
    ASSERT_TRUE(tcp.sendKeepAlive());
    EXPECT_TRUE(tcp.waitForCount(ReceivedKind::KeepAliveAnswer, 1, 5s)) << run;
    EXPECT_EQ(s.call(1, ""), kOk);
  }
}

TEST(ServiceRoad, PortInUseFailsTheStartAndRunsNoStartFile) {
  site::Site s;
  ASSERT_TRUE(s.loaded());
  s.writeFile("tavok-start.cmd", "echo started > started.txt\n");
  int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(s.port()));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

  EXPECT_EQ(s.call(0, ""), "FAILED-NONE-Port already in use");
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(s.exists("started.txt"));
  ::close(holder);

  // Once the port is free the service starts and the start file runs.
  EXPECT_EQ(s.call(0, ""), kOk);
  for (int i = 0; i < 100 && !s.exists("started.txt"); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(s.exists("started.txt"));
  EXPECT_EQ(s.call(1, ""), kOk);
}

TEST(ServiceRoad, ManyControllersDroppingWhileTheServiceStops) {
  site::Site s({{"net", {{"thread-cnt", "3"}}}});
  ASSERT_TRUE(s.loaded());
  ASSERT_EQ(s.call(0, ""), kOk);
  tavoksim::SimFleet tcpFleet({controllerAt(s.port(), 0x7F000A02, Transport::Tcp), 25});
  tavoksim::SimFleet udpFleet({controllerAt(s.port(), 0x7F000B02, Transport::Udp), 25});
  ASSERT_EQ(tcpFleet.openAll(), 25u);
  ASSERT_EQ(udpFleet.openAll(), 25u);
  EXPECT_TRUE(tcpFleet.waitForAllCount(ReceivedKind::Greeting, 1, 10s));

  std::thread traffic([&] {
    for (int round = 0; round < 20; ++round) {
      for (std::size_t i = 0; i < 25; ++i) {
        tcpFleet.at(i).sendDeviceFrame(DeviceFrameKind::CardRecord, uint32_t(round), "card");
        udpFleet.at(i).sendKeepAlive();
        if (round % 5 == 4 && i % 3 == 0) tcpFleet.at(i).close();
      }
    }
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(s.call(1, ""), kOk);
  traffic.join();
  EXPECT_TRUE(portFree(s.port(), SOCK_STREAM));
}

}  // namespace
