// Controller administration as a host drives it: the library loaded with
// dlopen, cmdcode 0 started, and simulated controllers answering on their
// own loopback addresses (administration port 65534, or their connection to
// the service).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AdminResponder.h"
#include "LoopbackAddress.h"
#include "SimController.h"
#include "SimFleet.h"
#include "SimLoop.h"
#include "SiteFixture.h"

namespace {

using namespace std::chrono_literals;
using namespace tavoksim;

constexpr char kAck[] = "OK-ACKOK-Success";
// A timeout still begins with OK-ACK, and the outcome stands in the text after it, so a test has
// to compare more than that prefix.
constexpr char kTimedOut[] = "OK-ACKTIMEOUT-Request timed out";
constexpr char kBadAddress[] = "FAILED-NONE-Bad device address";

// One simulated controller with its administration side, read by a loop of
// its own so that it answers while the test waits in `call`.
struct Device {
  Device(SimControllerOptions options, AdminBehaviour behaviour = {}) : controller(options, &loop) {
    SearchIdentity id;
    id.name = "Door" + std::to_string(options.localAddress & 0xFF);
    id.deviceNumber = static_cast<std::uint16_t>(options.localAddress & 0xFF);
    id.ip = options.localAddress;
    responder = std::make_unique<AdminResponder>(controller, id, behaviour);
  }
  // Closing here, before the members are destroyed, means the responder and the loop still exist
  // while the controller shuts down.
  ~Device() { controller.close(); }
  std::string address() const { return addressText(controller.localAddress()); }
  // Command frames that came on one channel.
  std::size_t framesOn(Channel channel) const {
    std::size_t n = 0;
    for (const Received& r : controller.received())
      if (r.channel == channel && r.kind == ReceivedKind::CommandFrame) ++n;
    return n;
  }

  // The loop is declared before the controller that holds its address, so it is built first and
  // destroyed last. The responder refers to the controller and therefore comes after it.
  SimLoop loop;
  SimController controller;
  std::unique_ptr<AdminResponder> responder;
};

SimControllerOptions at(std::uint32_t address, int servicePort,
                        Transport transport = Transport::Udp, bool listenAdmin = true) {
  SimControllerOptions o;
  o.server = {0x7F000001, static_cast<std::uint16_t>(servicePort)};
  o.localAddress = address;
  o.transport = transport;
  o.listenAdmin = listenAdmin;
  return o;
}

// A null answered means the success reply is checked by code of its own in the loop. The failed
// text is compared for every row, so it must not be null.
struct Row {
  int cmdcode;
  std::string fields;  // after "device|address"
  const char* answered;
  const char* failed;
};

TEST(AdminByCall, EveryCommandThroughCall) {
  site::Site s;
  ASSERT_TRUE(s.loaded());
  ASSERT_EQ(s.call(0, ""), "OK-NONE-Success");
  ASSERT_EQ(s.call(91, "300"), "OK-NONE-Success");
  Device answering(at(0x7F002A01, s.port())),
      failing(at(0x7F002A02, s.port()), {.failStatus = true}),
      silent(at(0x7F002A03, s.port()), {.silent = true});
  ASSERT_TRUE(answering.controller.open() && failing.controller.open() && silent.controller.open());

  // The order of the rows matters: 11 stores card 4242, and 17 then expects that record back with
  // the values given here, such as 42 as the remaining count and 5 as the time period. Fields
  // begin with their own separator because they are appended directly to the address.
  const Row rows[] = {
      {11, "||4242|2026-03-15 08:30:00|2027-12-31 23:59:58|3|42|5|7||1", kAck, kAck},
      {17, "|4242", nullptr, "OK-ACKFAILED-No data"},
      {18, "|4242", kAck, "OK-ACKOK-Failure"},
      {12, "|4242", kAck, kAck},
      {13, "", kAck, kAck},
      {14, "|1|3000", kAck, kAck},
      {15, "", nullptr, "OK-ACKFAILED-No data"},
      {16, "", kAck, "OK-ACKFAILED-Device error"},
      {19, "", kAck, kAck},
      {21, "|1|2|3", kAck, kAck},
      {22, "", kAck, kAck},
      {23, "|1|2|3|4|屏幕", kAck, kAck},
      {24, "|1|LED|2", kAck, kAck},
      {25, "|1|请通行", kAck, "OK-ACKOK-Failure"},
      {83, "|.opendoor.1", kAck, kAck},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cmdcode);
    std::string result = s.call(row.cmdcode, "1|" + answering.address() + row.fields);
    if (row.answered) {
      EXPECT_EQ(result, row.answered);
    }
    // The reply holds a clock value that changes from run to run, so only the start is compared,
    // up to the first two digits of the year.
    if (row.cmdcode == 15) {
      EXPECT_EQ(result.rfind("OK-ACKOK-Success-20", 0), 0u) << result;
    }
    if (row.cmdcode == 17) {
      EXPECT_EQ(result,
                "OK-ACKOK-Success-【序号=0000000001;卡号=0000004242;"
                "生效时间=2026-03-15 08:30:00;失效时间=2027-12-31 23:59:58;时段=5;读头=3;"
                "次数余额=42;位置=未知;类型=7;反潜回=1;包裹=0;欠费=0;用户标志1=0;用户标志2=0;"
                "用户标志3=0;】");
    }
    EXPECT_EQ(s.call(row.cmdcode, "1|" + failing.address() + row.fields), row.failed);
    EXPECT_EQ(s.call(row.cmdcode, "1|" + silent.address() + row.fields), kTimedOut);
    for (const char* bad : {"", "0.0.0.0", "127.0.42.1x"})
      EXPECT_EQ(s.call(row.cmdcode, std::string("1|") + bad + row.fields), kBadAddress);
    // Without a separator after the device number there is no address field at all, which gives a
    // different error from an empty address.
    EXPECT_EQ(s.call(row.cmdcode, "1"), "FAILED-INVALID PARAMETERS");
  }
  AdminState state = answering.responder->state();
  // Each row reaches the answering controller once, so exactly one text is expected; a command
  // delivered twice would show up here as a second entry.
  EXPECT_EQ(state.screenTexts, std::vector<std::string>{"屏幕"});
  EXPECT_EQ(state.spoken, std::vector<std::string>{"请通行"});
  EXPECT_EQ(state.restarts, 1);
  EXPECT_EQ(s.call(1, ""), "OK-NONE-Success");
}

TEST(AdminByCall, AConnectedControllerIsReachedOverItsConnection) {
  site::Site s;
  ASSERT_TRUE(s.loaded());
  ASSERT_EQ(s.call(0, ""), "OK-NONE-Success");
  ASSERT_EQ(s.call(91, "2000"), "OK-NONE-Success");
  // Both controllers also listen on the administration port, so a command could arrive either way.
  // The frame counts per channel below show which way it took.
  Device tcp(at(0x7F002A10, s.port(), Transport::Tcp)),
      udp(at(0x7F002A11, s.port(), Transport::Udp));
  ASSERT_TRUE(tcp.controller.open() && udp.controller.open());
  // The command below needs an established connection; the greeting shows that the service has
  // taken this one.
  ASSERT_TRUE(tcp.controller.waitForCount(ReceivedKind::Greeting, 1, 5s));
  ASSERT_TRUE(udp.controller.sendKeepAlive());  // the service learns the UDP peer
  ASSERT_TRUE(udp.controller.waitForCount(ReceivedKind::KeepAliveAnswer, 1, 5s));

  // The form of the address picks the route: the managed key leads to the existing connection,
  // while address() further down leads to the administration port.
  EXPECT_EQ(s.call(14, "1|" + tcp.controller.managedKey() + "|2|500"), kAck);
  EXPECT_EQ(tcp.framesOn(Channel::Stream), 1u);
  EXPECT_EQ(tcp.framesOn(Channel::Admin), 0u);
  std::string clock = s.call(15, "1|" + udp.controller.managedKey());
  EXPECT_EQ(clock.rfind("OK-ACKOK-Success-20", 0), 0u) << clock;
  EXPECT_EQ(udp.framesOn(Channel::Datagram), 1u);
  EXPECT_EQ(udp.framesOn(Channel::Admin), 0u);
  // The administration port always goes by the administration socket.
  EXPECT_EQ(s.call(14, "1|" + tcp.address() + "|2|500"), kAck);
  EXPECT_EQ(tcp.framesOn(Channel::Admin), 1u);
  // Still 1 from the first command, so the second one was not sent over the connection as well.
  EXPECT_EQ(tcp.framesOn(Channel::Stream), 1u);
  // The connection still serves the service afterwards.
  ASSERT_TRUE(tcp.controller.sendKeepAlive());
  EXPECT_TRUE(tcp.controller.waitForCount(ReceivedKind::KeepAliveAnswer, 1, 5s));
  EXPECT_EQ(s.call(1, ""), "OK-NONE-Success");
}

TEST(AdminByCall, ConnectionListNamesExactlyTheConnectedControllers) {
  site::Site s;
  ASSERT_TRUE(s.loaded());
  EXPECT_EQ(s.call(81, ""), "OK-NONE-Success");
  ASSERT_EQ(s.call(0, ""), "OK-NONE-Success");
  EXPECT_EQ(s.call(81, ""), "OK-NONE-Success");
  std::vector<std::unique_ptr<SimController>> controllers;
  for (std::uint32_t i = 0; i < 3; ++i) {
    auto c = std::make_unique<SimController>(
        at(0x7F002A20 + i, s.port(), i < 2 ? Transport::Tcp : Transport::Udp, false));
    ASSERT_TRUE(c->open());
    std::string id = "DEV" + std::to_string(i + 1);
    ASSERT_TRUE(c->sendDeviceFrame(DeviceFrameKind::Heartbeat, 0,
                                   heartbeatText("s" + std::to_string(i + 1), id)));
    controllers.push_back(std::move(c));
  }
  const std::string expected =
      "OK-NONE-Success-DEV1,s1,127.0.42.32;DEV2,s2,127.0.42.33;DEV3,s3,127.0.42.34;";
  std::string list;
  // Heartbeats are handled in the background, so the list is polled up to 100 times at 50 ms,
  // about 5 seconds, until all three entries are there.
  for (int i = 0; i < 100 && list != expected; ++i) {
    std::this_thread::sleep_for(50ms);
    list = s.call(81, "");
  }
  EXPECT_EQ(list, expected);
  controllers[0]->close();
  // This loop stops at the first list that differs, so the check below also requires the closed
  // controller's entry to vanish in one step, leaving the others intact.
  for (int i = 0; i < 100 && list == expected; ++i) {
    std::this_thread::sleep_for(50ms);
    list = s.call(81, "");
  }
  EXPECT_EQ(list, "OK-NONE-Success-DEV2,s2,127.0.42.33;DEV3,s3,127.0.42.34;");
  EXPECT_EQ(s.call(1, ""), "OK-NONE-Success");
}

std::vector<std::string> foundDevices(site::Site& s) {
  std::vector<std::string> found;
  for (const site::Report& r : s.reports().all())
    if (r.kind == 9) found.push_back(r.text);
  return found;
}

TEST(AdminByCall, SearchAtAGivenAddressReportsEachControllerOnce) {
  site::Site s;
  ASSERT_TRUE(s.loaded());
  ASSERT_EQ(s.call(0, ""), "OK-NONE-Success");
  Device a(at(0x7F002A40, s.port())), b(at(0x7F002A41, s.port()));
  ASSERT_TRUE(a.controller.open() && b.controller.open());
  EXPECT_EQ(s.call(82, "127.0.42.64|65534"), kAck);
  EXPECT_EQ(s.call(82, "127.0.42.65|65534"), kAck);
  // This counts reports of every kind; foundDevices then keeps those of kind 9. The pause that
  // follows gives a duplicate time to arrive, which would make the comparison fail.
  EXPECT_TRUE(s.reports().waitFor([](const auto& r) { return r.size() >= 2; }, 5s));
  std::this_thread::sleep_for(200ms);  // nothing further arrives
  std::vector<std::string> found = foundDevices(s);
  // The two controllers answer independently, so the order of arrival is not fixed.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{
                       "Door64|64|127.0.42.64:65534|1234567887654321|1|2|3|127.0.42.64:65534",
                       "Door65|65|127.0.42.65:65534|1234567887654321|1|2|3|127.0.42.65:65534"}));
  EXPECT_EQ(s.call(82, "127.0.42.64"), "FAILED-INVALID PARAMETERS");
  EXPECT_EQ(s.call(1, ""), "OK-NONE-Success");
}

// In a network namespace of its own (made here, never the machine's
// interfaces): a search to the broadcast address reaches a controller that
// listens on any address.
int broadcastSearchInOwnNamespace() {
  // The namespace must change before any socket is made, since a socket stays in the namespace it
  // was created in. Exit code 77 makes the caller skip the test; the other nonzero codes tell
  // which step failed.
  if (::unshare(CLONE_NEWNET) != 0) return 77;
  // A new namespace starts with its loopback device down and no route for the broadcast address,
  // so both are set up first.
  if (std::system("ip link set lo up && ip route add broadcast 255.255.255.255 dev lo "
                  "src 127.0.0.1 table local") != 0)
    return 77;
  site::Site s;
  if (!s.loaded() || s.call(0, "") != "OK-NONE-Success") return 2;
  SimControllerOptions o = at(0, s.port());  // any address, port 65534
  SimLoop loop;
  SimController controller(o, &loop);
  SearchIdentity id;
  id.name = "Any";
  // The controller listens on address 0, which cannot serve as its identity, so the address it
  // reports is set by hand.
  id.ip = 0x7F000001;
  AdminResponder responder(controller, id);
  if (!controller.open()) return 3;
  if (s.call(82, "255.255.255.255|65534") != kAck) return 4;
  if (!s.reports().waitFor([](const auto& r) { return !r.empty(); }, 5s)) return 5;
  std::this_thread::sleep_for(200ms);
  std::vector<std::string> found = foundDevices(s);
  controller.close();
  if (found.size() != 1 ||
      found[0] != "Any|1|127.0.0.1:65534|1234567887654321|1|2|3|127.0.0.1:65534")
    return 6;
  return s.call(1, "") == "OK-NONE-Success" ? 0 : 7;
}

TEST(AdminByCall, BroadcastSearchInsideANetworkNamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  // A child process takes the namespace change, so the tests that run later in this process keep
  // their network. It leaves through _exit, which skips the exit handlers and buffered output
  // copied from the parent.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(broadcastSearchInOwnNamespace());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code means something only after a normal exit; a child ended by a signal fails here.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
