// The registry in the run log at a silence check, with a registry that a
// datagram flood has filled: every peer once, at most the configured number
// of entries, written one entry at a time, the host's memory flat. The
// service runs in tavok-host, whose folder holds the maintenance settings.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "HostSite.h"
#include "LoopbackAddress.h"
#include "SimController.h"
#include "SimSite.h"
#include "SiteFixture.h"

namespace {

using namespace std::chrono_literals;
using tavoksim::ReceivedKind;
using tavoksim::SimController;
using tavoksim::Transport;

int count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Resident memory of a process, in KiB; -1 when unknown.
long residentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// One datagram from address:port to the service.
bool sendFrom(uint32_t address, int port, const sockaddr_in& service) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in local = tavoksim::socketAddress(address, static_cast<uint16_t>(port));
  const bool sent =
      ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
      ::sendto(fd, "\xC9", 1, 0, reinterpret_cast<const sockaddr*>(&service), sizeof service) == 1;
  ::close(fd);
  return sent;
}

TEST(RegistryLog, TenThousandDatagramPeersGiveOneBoundedBlockAndMemoryStaysFlat) {
  constexpr int kPeers = 10000, kListed = 1000, kAddresses = 4, kPortsEach = kPeers / kAddresses;
  constexpr uint32_t kFirstAddress = 0x7F003A01;
  // Silence checked every second of one-second cycles, nothing closed.
  HostSite host(
      "max-udp-peers=20000\r\nsocket-maintain-interval=1\r\nsocket-maintain-timeout=0\r\n"
      "socket-maintain-log-entries=" +
      std::to_string(kListed) + "\r\n[common]\r\nlist-update-interval=1\r\n");
  ASSERT_TRUE(host.serving());
  SimController steady(site::controllerAt(host.port(), 0x7F003A10, Transport::Udp));
  ASSERT_TRUE(steady.open());

  // The flood, paced by the steady controller's round trip so that the
  // service's receive buffer never drops a datagram.
  const sockaddr_in service =
      tavoksim::socketAddress(0x7F000001, static_cast<uint16_t>(host.port()));
  for (int i = 0; i < kPeers; ++i) {
    const uint32_t address = kFirstAddress + uint32_t(i / kPortsEach);
    ASSERT_TRUE(sendFrom(address, 10000 + i % kPortsEach, service))
        << i << ": " << std::strerror(errno);
    if (i % 100 == 99) {
      const std::size_t answered = steady.count(ReceivedKind::KeepAliveAnswer);
      ASSERT_TRUE(steady.sendKeepAlive());
      ASSERT_TRUE(steady.waitForCount(ReceivedKind::KeepAliveAnswer, answered + 1, 10s)) << i;
    }
  }

  // A first check that counts every peer, then the memory across two more.
  const int total = kPeers + 1;
  const std::string header = "当前连接总数=" + std::to_string(total) + "，详细信息：\n";
  const std::string closing = "其余" + std::to_string(total - kListed) + "个连接未列出\n";
  auto checksSince = [&](std::size_t mark, int wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string log = host.runLog();
      if (count(log.substr(std::min(mark, log.size())), closing) >= wanted) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  };
  ASSERT_TRUE(checksSince(0, 1)) << "no check listed all the peers";
  const long before = residentKib(host.pid());
  ASSERT_TRUE(checksSince(host.runLog().size(), 2));
  const long after = residentKib(host.pid());
  ASSERT_EQ(host.finish(), 0);

  const std::string log = host.runLog();
  const auto end = log.rfind(closing);
  const auto start = log.rfind(header, end);
  ASSERT_NE(start, std::string::npos);
  const std::string block = log.substr(start, end + closing.size() - start);
  std::printf("registry block %zu bytes, host resident %ld -> %ld KiB\n", block.size(), before,
              after);
  EXPECT_LT(after - before, 32 * 1024) << "KiB grown across two checks";

  // Each listed entry is one peer, its own.
  EXPECT_EQ(count(block, "managedKey="), kListed);
  EXPECT_EQ(count(block, " ->remote="), kListed);
  int ownRemote = 0;
  for (auto at = block.find("managedKey="); at != std::string::npos;
       at = block.find("managedKey=", at + 1)) {
    const auto comma = block.find(',', at);
    const std::string key = block.substr(at + 11, comma - at - 11);
    const auto remote = block.find(" ->remote=", comma);
    if (remote != std::string::npos && block.compare(remote + 10, key.size() + 1, key + "\n") == 0)
      ++ownRemote;
  }
  EXPECT_EQ(ownRemote, kListed);
  EXPECT_LT(block.size(), std::size_t(kListed) * 400) << "bounded by the listed entries";
}

}  // namespace
