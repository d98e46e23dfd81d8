// The administration socket against hostile datagrams and broadcast
// destinations, driven through the loaded library: what arrives never ends
// the receive thread, and a command to a broadcast destination takes the
// reply of the controller that answers from its own address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AdminResponder.h"
#include "SimController.h"
#include "SimLoop.h"
#include "SimSite.h"
#include "SiteFixture.h"
#include "support/ChildProcess.h"

namespace {

using namespace std::chrono_literals;
using namespace tavoksim;

constexpr char kAck[] = "OK-ACKOK-Success";

// A controller listening on address:65534 (0: any address) that answers
// every administration command, read by a loop of its own.
struct AnsweringController {
  explicit AnsweringController(std::uint32_t address) : controller(options(address), &loop) {
    SearchIdentity id;
    id.name = "Door";
    id.deviceNumber = 7;
    id.ip = address ? address : 0x7F000001;
    responder = std::make_unique<AdminResponder>(controller, id);
  }
  ~AnsweringController() { controller.close(); }
  static SimControllerOptions options(std::uint32_t address) {
    SimControllerOptions o;
    o.localAddress = address;
    o.transport = Transport::Udp;
    o.listenAdmin = true;
    return o;
  }
  SimLoop loop;
  SimController controller;
  std::unique_ptr<AdminResponder> responder;
};

// Datagrams from an unbound socket of this process to "a.b.c.d:port".
class Forger {
 public:
  explicit Forger(const std::string& to) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    const auto colon = to.find(':');
    to_.sin_family = AF_INET;
    to_.sin_addr.s_addr = inet_addr(to.substr(0, colon).c_str());
    to_.sin_port = htons(static_cast<uint16_t>(std::atoi(to.c_str() + colon + 1)));
  }
  ~Forger() { ::close(fd_); }
  bool send(const std::vector<uint8_t>& bytes) {
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to_),
                    sizeof to_) == ssize_t(bytes.size());
  }

 private:
  int fd_;
  sockaddr_in to_{};
};

// A reply header (sixteen 0xAA, eight 0xFF) with a code and sequence, then
// `size` bytes in all.
std::vector<uint8_t> forgedReply(uint8_t code, uint16_t sequence, std::size_t size) {
  std::vector<uint8_t> f(16, 0xAA);
  f.insert(f.end(), 8, 0xFF);
  f.insert(f.end(), {0xFF, 0xFF, uint8_t(sequence), uint8_t(sequence >> 8), code, 1, 0, 0});
  f.resize(std::max(size, f.size()), 0x5A);
  return f;
}

std::vector<std::string> foundDevices(site::Site& s) {
  std::vector<std::string> found;
  for (const site::Report& r : s.reports().all())
    if (r.kind == 9) found.push_back(r.text);
  return found;
}

// Where the library's commands come from, as the controller saw them: the
// administration socket, which is what a forger learns too.
std::string commandSender(const SimController& controller) {
  for (const Received& r : controller.received())
    if (r.channel == Channel::Admin && r.kind == ReceivedKind::CommandFrame) return r.from;
  return {};
}

TEST(AdminChannelByCall, AnEmptyDatagramAndAForgedFloodLeaveTheChannelServing) {
  site::Site s;
  ASSERT_TRUE(s.loaded());
  ASSERT_EQ(s.call(0, ""), site::kOk);
  ASSERT_EQ(s.call(91, "2000"), site::kOk);
  AnsweringController device(0x7F002D01);  // 127.0.45.1
  ASSERT_TRUE(device.controller.open());
  EXPECT_EQ(s.call(82, "127.0.45.1|65534"), kAck);
  ASSERT_TRUE(s.reports().waitFor([](const auto& r) { return !r.empty(); }, 5s));
  const std::string adminSocket = commandSender(device.controller);
  ASSERT_FALSE(adminSocket.empty());

  Forger forger(adminSocket);
  ASSERT_TRUE(forger.send({}));
  ASSERT_TRUE(forger.send(std::vector<uint8_t>(30000, 0xAA)));
  // The old wake text, replies that answer nothing, empty and oversized ones.
  const std::vector<std::vector<uint8_t>> flood = {{'x', 'x', 'x'},
                                                   {},
                                                   forgedReply(0x29, 0x1234, 40),
                                                   forgedReply(0x03, 0xFFFF, 100),
                                                   forgedReply(0x11, 0xFFFF, 20001),
                                                   {0}};
  for (int round = 0; round < 50; ++round)
    for (const auto& datagram : flood) forger.send(datagram);

  // A slow build may still be working through the flood, and a full socket
  // buffer drops the answer: search again until one is reported.
  bool reported = false;
  for (int attempt = 0; attempt < 10 && !reported; ++attempt) {
    EXPECT_EQ(s.call(82, "127.0.45.1|65534"), kAck);
    reported = s.reports().waitFor([](const auto& r) { return r.size() >= 2; }, 1s);
  }
  EXPECT_TRUE(reported);
  const std::string found = "Door|7|127.0.45.1:65534|1234567887654321|1|2|3|127.0.45.1:65534";
  const std::vector<std::string> devices = foundDevices(s);
  ASSERT_GE(devices.size(), 2u);
  for (const std::string& device : devices) EXPECT_EQ(device, found);
  std::string clock = s.call(15, "1|127.0.45.1");
  EXPECT_EQ(clock.rfind("OK-ACKOK-Success-20", 0), 0u) << clock;

  // Only the stop ends the thread, and at once.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(s.call(1, ""), site::kOk);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  const std::string log = s.runLog();
  EXPECT_NE(log.find("管理端口收到0字节的数据报"), std::string::npos);
  EXPECT_NE(log.find("管理端口收到30000字节的数据报"), std::string::npos);
  EXPECT_NE(log.find("管理端口收到20001字节的数据报"), std::string::npos);
}

// In a network namespace of the test's own: a veth interface holds
// 127.0.45.1/24 with the broadcast address 127.0.45.255 (loopback addresses
// off the loopback device need route_localnet). A controller listening on
// any address gets the broadcast command and answers from 127.0.45.1.
int broadcastCommandsInOwnNamespace() {
  if (::unshare(CLONE_NEWNET) != 0) return 77;
  if (std::system("ip link set lo up && ip link add tv0 type veth peer name tv1 && "
                  "ip link set tv1 up && ip addr add 127.0.45.1/24 brd 127.0.45.255 dev tv0 && "
                  "ip link set tv0 up && sysctl -qw net.ipv4.conf.all.route_localnet=1 && "
                  "sysctl -qw net.ipv4.conf.tv0.route_localnet=1") != 0)
    return 77;
  site::Site s;
  if (!s.loaded() || s.call(0, "") != site::kOk) return 2;
  if (s.call(91, "1000") != site::kOk) return 3;
  AnsweringController device(0);
  if (!device.controller.open()) return 4;
  std::string clock = s.call(15, "1|127.0.45.255");
  if (clock.rfind("OK-ACKOK-Success-20", 0) != 0) return 5;
  if (s.call(14, "1|127.0.45.255|1|3000") != kAck) return 6;
  if (device.responder->state().doorOpenings.size() != 1) return 7;
  return s.call(1, "") == site::kOk ? 0 : 8;
}

TEST(AdminChannelByCall, AReplyToASubnetBroadcastCommandIsTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  int status = childprocess::runInChild(broadcastCommandsInOwnNamespace, 30s);
  if (status == 77) GTEST_SKIP() << "no network namespace with a veth interface here";
  EXPECT_EQ(status, 0);
}

}  // namespace
