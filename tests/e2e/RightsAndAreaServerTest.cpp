// Rights synchronisation and the area server as a site runs them: tavok-host
// serving from a folder of its own (the host program's folder, the library's
// folder and the current folder in one), a simulated TCP controller that
// fetches its rights, and controllers asking the area server over UDP.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AreaClient.h"
#include "AreaStream.h"
#include "ServingHostProcess.h"
#include "SimController.h"
#include "SimSite.h"
#include "SiteFixture.h"

namespace {

using site::buildDir;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavoksim::AreaCard;
using tavoksim::AreaClient;
using tavoksim::Bytes;
using tavoksim::DeviceFrameKind;
using tavoksim::ReceivedKind;
using tavoksim::SimController;
using tavoksim::Transport;

// UTF-8 names on disk; literals in this file are GBK.
std::string onDisk(const char8_t* name) { return reinterpret_cast<const char*>(name); }

// tavok-host --serve in a folder of its own with the library beside it; its
// output is drained so that its log echo never blocks it.
class ServingSite {
 public:
  // Takes the config by value because it fills in what the caller left out: a free door port, and
  // "0" for the area port, so areaPort() returns 0 unless the test names one. thread-cnt is
  // overwritten whatever the caller passed. The ports are read back only after that, and
  // config.ini is written last, so file and accessors agree.
  explicit ServingSite(site::Config config) {
    char pattern[] = "/tmp/tavok-rights-site-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    fs::copy_file(buildDir() + "/host/tavok-host", folder_ / "tavok-host");
    fs::copy_file(buildDir() + "/libtavok.so", folder_ / "libtavok.so");
    if (!config["net"].count("port")) config["net"]["port"] = std::to_string(site::freePort());
    if (!config["net"].count("antiback-service-port")) config["net"]["antiback-service-port"] = "0";
    config["net"]["thread-cnt"] = "2";
    port_ = std::stoi(config["net"]["port"]);
    areaPort_ = std::stoi(config["net"]["antiback-service-port"]);
    std::ofstream(folder_ / "config.ini", std::ios::binary) << site::configText(config);
  }
  // The host must end before its folder goes, since it runs and writes there. Setting
  // TAVOK_KEEP_SITE keeps the folder for inspection, and the error_code overload keeps a failed
  // removal from throwing out of the destructor.
  ~ServingSite() {
    stop();
    std::error_code ignored;
    if (std::getenv("TAVOK_KEEP_SITE") == nullptr) fs::remove_all(folder_, ignored);
  }

  // Starts the host and waits until the service runs.
  bool start() { return host_.start(folder_) && host_.waitForOutput("OK-NONE-Success\n", 10s); }
  // Ends the input: the host stops the service and ends.
  void stop() { host_.finish(); }

  fs::path path(const std::string& name) const { return folder_ / name; }
  // Replaces the whole file. The stream does not create folders, so a test that writes into a
  // subfolder has to create it first.
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  // A file that is absent reads as empty text, so callers that care about the difference check
  // with fs::exists.
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string runLog() const { return read(onDisk(u8"log/运行日志.txt")); }
  int port() const { return port_; }
  int areaPort() const { return areaPort_; }

 private:
  fs::path folder_;
  int port_ = 0;
  int areaPort_ = 0;
  ServingHostProcess host_;
};

// Only the card number varies, padded to ten digits: 5000 becomes 0000005000. In GBK the line
// stays under 200 bytes, so the 256-byte buffer does not cut it.
std::string rightsLine(int card) {
  char line[256];
  std::snprintf(line, sizeof line,
                "【序号=%010d;卡号=%010d;生效时间=2026-01-01 00:00:00;失效时间=2030-12-31 23:59:58;"
                "时段=1;读头=1;次数余额=9;位置=内部;类型=0;反潜回=0;包裹=0;欠费=0;"
                "用户标志1=0;用户标志2=0;用户标志3=0;】\r\n",
                1, card);
  return line;
}

// The next answer frame with that command; what came before it is dropped.
std::optional<tavoksim::CommandFrame> nextCommand(SimController& c, uint8_t command) {
  // Clears after taking the frame, even on a timeout, so that a second wait for the same command
  // cannot be satisfied by the earlier answer.
  auto frame = c.waitForCommand(command, 5s);
  c.clearReceived();
  return frame;
}

bool keepAliveAnswer(SimController& c, ReceivedKind kind) {
  // Clearing before the send means a count of 1 can only be reached by something that arrives from
  // here on, not by an earlier answer of the same kind.
  c.clearReceived();
  return c.sendKeepAlive() && c.waitForCount(kind, 1, 5s);
}

TEST(RightsSync, TcpControllerFetchesItsRightsUntilNoneWait) {
  ServingSite s({});
  fs::create_directories(s.path(onDisk(u8"权限同步")));
  std::string lines;
  // 32 lines are two more than the 30 the first packet carries, which forces a second round: 30
  // records, then 2.
  for (int i = 0; i < 32; ++i) lines += rightsLine(5000 + i);
  s.write(onDisk(u8"权限同步/门禁01-待处理.txt"), lines);
  ASSERT_TRUE(s.start());

  SimController c(site::controllerAt(s.port(), 0x7F001701, Transport::Tcp));
  ASSERT_TRUE(c.open());
  ASSERT_TRUE(c.waitForCount(ReceivedKind::Greeting, 1, 5s));
  ASSERT_TRUE(
      c.sendDeviceFrame(DeviceFrameKind::Heartbeat, 0, tavoksim::heartbeatText("17", "门禁01")));
  ASSERT_TRUE(nextCommand(c, 0x70));
  EXPECT_TRUE(keepAliveAnswer(c, ReceivedKind::RightsWaiting));

  ASSERT_TRUE(c.sendDeviceFrame(DeviceFrameKind::RightsRequest, 0xA1B2C3D4, "门禁01|x|y"));
  auto packet = nextCommand(c, 0x56);
  ASSERT_TRUE(packet);
  // The data is 4 bytes of record flag, a 20-byte head and 28 bytes per right, so 30 rights give a
  // length of 4 + 20 + 840 = 864, and 33 + 864 = 897. The last byte of the 20-byte head, data[4 +
  // 19], holds the number of rights.
  EXPECT_EQ(33u + packet->length, 37u + 20 + 28 * 30);
  EXPECT_EQ(packet->recordFlag(), 0xA1B2C3D4u);
  EXPECT_EQ(packet->data[4 + 19], 30);
  std::this_thread::sleep_for(3200ms);  // a full packet's result counts after 3 s
  ASSERT_TRUE(c.sendDeviceFrame(DeviceFrameKind::RightsResult, 0x77, "门禁01|x|y|0"));
  auto result = nextCommand(c, 0x58);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->recordFlag(), 0x77u);
  ASSERT_EQ(result->data.size(), 5u);
  EXPECT_EQ(result->data[4], 2);  // two lines still waiting
  EXPECT_TRUE(keepAliveAnswer(c, ReceivedKind::RightsWaiting));

  ASSERT_TRUE(c.sendDeviceFrame(DeviceFrameKind::RightsRequest, 1, "门禁01|x|y"));
  packet = nextCommand(c, 0x56);
  ASSERT_TRUE(packet);
  // The second packet has room to spare: 4 + 20 + 2 * 28 = 80 bytes of data. As it is not full,
  // its result is sent at once, without the 3 s pause needed above.
  EXPECT_EQ(33u + packet->length, 37u + 20 + 28 * 2);
  ASSERT_TRUE(c.sendDeviceFrame(DeviceFrameKind::RightsResult, 2, "门禁01|x|y|0"));
  result = nextCommand(c, 0x58);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->data[4], 0);
  // With no line left, the same keep-alive gets the plain answer instead of the rights-waiting
  // one, which ends the controller's fetching.
  EXPECT_TRUE(keepAliveAnswer(c, ReceivedKind::KeepAliveAnswer));
  c.close();
  s.stop();
  EXPECT_EQ(s.read(onDisk(u8"权限同步/门禁01-处理中.txt")), "");
}

// The key comes from the controller (URL-unescaped over HTTP): one that
// would name a file elsewhere gets no answer and makes no file. Each
// command goes in a datagram of its own.
TEST(RightsSync, HostileKeysOverHttpTouchNoFile) {
  ServingSite s({});
  ASSERT_TRUE(s.start());
  SimController c(site::controllerAt(s.port(), 0x7F001702, Transport::Udp));
  ASSERT_TRUE(c.open());
  // From inside the rights folder "../evil" would name evil-待处理.txt in the site's own folder,
  // which is why that file is looked for below. The other keys try the backslash, a plain
  // subfolder and a control character.
  const char* keys[] = {"../evil", "..\\evil", "a/b", "\x01"};
  for (const char* key : keys) {
    ASSERT_TRUE(c.sendHttpCommand(std::string(".getright.") + key + "|1|2"));
    ASSERT_TRUE(c.sendHttpCommand(std::string(".ackright.") + key + "|1|2|0"));
  }
  // An answer that must not come cannot be waited for, so this leaves time for one to arrive
  // before the controller closes and the frames are counted.
  std::this_thread::sleep_for(500ms);
  c.close();
  s.stop();  // handles what is queued first
  EXPECT_EQ(c.count(ReceivedKind::CommandFrame), 0u);
  EXPECT_FALSE(fs::exists(s.path(onDisk(u8"权限同步"))));
  EXPECT_FALSE(fs::exists(s.path(onDisk(u8"evil-待处理.txt"))));
  const std::string log = s.runLog();
  std::size_t refused = 0;
  // Counts the refusals in the log by searching again from one byte past each hit. Four keys with
  // two commands each must give 8, which shows that every command was handled and refused rather
  // than lost.
  for (std::size_t at = log.find("本次同步权限参数错误"); at != std::string::npos;
       at = log.find("本次同步权限参数错误", at + 1))
    ++refused;
  EXPECT_EQ(refused, 2 * std::size(keys));
}

// A key with a byte that does not convert (0xFF) would reach the file
// system as "?": it is refused over TCP and over HTTP, and the rights of the
// key "?" stay where they are.
TEST(RightsSync, AKeyThatDoesNotConvertIsRefusedAndLeavesAnotherKeysRights) {
  ServingSite s({});
  fs::create_directories(s.path(onDisk(u8"权限同步")));
  const std::string queued = rightsLine(5000) + rightsLine(5001);
  s.write(onDisk(u8"权限同步/?-待处理.txt"), queued);
  ASSERT_TRUE(s.start());
  SimController tcp(site::controllerAt(s.port(), 0x7F001703, Transport::Tcp));
  ASSERT_TRUE(tcp.open());
  ASSERT_TRUE(tcp.waitForCount(ReceivedKind::Greeting, 1, 5s));
  ASSERT_TRUE(tcp.sendDeviceFrame(DeviceFrameKind::RightsRequest, 1, "\xff|x|y"));
  ASSERT_TRUE(tcp.sendDeviceFrame(DeviceFrameKind::RightsResult, 2, "\xff|x|y|0"));
  SimController udp(site::controllerAt(s.port(), 0x7F001704, Transport::Udp));
  ASSERT_TRUE(udp.open());
  ASSERT_TRUE(udp.sendHttpCommand(".getright.\xff|1|2"));
  ASSERT_TRUE(udp.sendHttpCommand(".ackright.\xff|1|2|0"));
  EXPECT_FALSE(tcp.waitForCommand(0x56, 1s));  // reads what comes in the meantime
  EXPECT_FALSE(tcp.waitForCommand(0x58, 0ms));
  EXPECT_FALSE(udp.waitForCount(ReceivedKind::CommandFrame, 1, 500ms));
  tcp.close();
  udp.close();
  s.stop();
  EXPECT_EQ(s.read(onDisk(u8"权限同步/?-待处理.txt")), queued);
  EXPECT_FALSE(fs::exists(s.path(onDisk(u8"权限同步/?-处理中.txt"))));
  EXPECT_FALSE(fs::exists(s.path(onDisk(u8"权限同步/log"))));
  const std::string log = s.runLog();
  std::size_t refused = 0;
  for (std::size_t at = log.find("本次同步权限参数错误"); at != std::string::npos;
       at = log.find("本次同步权限参数错误", at + 1))
    ++refused;
  EXPECT_EQ(refused, 4u);
}

// Both reduce settings are on because the rights test expects a pass in either direction to use up
// one of the card's count. The door port is left for ServingSite to choose.
site::Config areaConfig(const std::string& force3Byte) {
  return {{"net", {{"antiback-service-port", std::to_string(site::freePort())}}},
          {"common", {{"enable-area-server", "1"}, {"reduce-in", "1"}, {"reduce-out", "1"}}},
          {"options", {{"force-3byte-card", force3Byte}}}};
}

// Empty both when nothing arrives within 3 s and when the answer does not decode as a command
// frame.
std::optional<tavoksim::CommandFrame> ask(AreaClient& client, const Bytes& request) {
  const auto answer = client.exchange(request, 3000ms);
  return answer ? tavoksim::decodeCommandFrame(*answer) : std::nullopt;
}

// 0xFF stands for no usable answer, meaning silence or a command other than 0xC1. It differs from
// the results the tests expect (0, 3 and 11), so a lost datagram cannot pass for a verdict.
uint8_t verify(AreaClient& client, const AreaCard& card, uint8_t direction) {
  const auto answer = ask(client, tavoksim::encodeVerifyRequest(7, card, direction));
  return answer && answer->command == 0xC1 ? answer->status : 0xFF;
}

// Rights given to the area server hold for the verification of the same
// card, whatever the 24-bit card setting says.
TEST(AreaServer, RightsThenVerification) {
  for (const std::string force3Byte : {"0", "1"}) {
    ServingSite s(areaConfig(force3Byte));
    ASSERT_TRUE(s.start());
    AreaClient client({0x7F000001, uint16_t(s.areaPort())}, 0x7F001801);
    ASSERT_TRUE(client.open());
    for (const char* text : {"123,45678", "12345678", "12345678901234567890"}) {
      const AreaCard card = *tavoksim::parseAreaCard(text);
      auto answer = ask(client, tavoksim::encodeAddRight(card, 2));
      ASSERT_TRUE(answer) << text;
      EXPECT_EQ(answer->command, 19) << text;
      EXPECT_EQ(verify(client, card, 1), 0) << text << " force " << force3Byte;
      EXPECT_EQ(verify(client, card, 2), 0) << text;
      EXPECT_EQ(verify(client, card, 1), 3) << text;  // both passes used
      answer = ask(client, tavoksim::encodeDeleteRight(card));
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->command, 21);
      EXPECT_EQ(verify(client, card, 1), 11) << text;
      EXPECT_EQ(verify(client, card, 2), 11) << text;
    }
    for (std::size_t length : {10u, 28u, 50u}) {
      Bytes stray = tavoksim::encodeAddRight(AreaCard{0, 999, false}, 1);
      stray.resize(length);
      EXPECT_FALSE(client.exchange(stray, 300ms)) << length;
    }
    // The tables are written back at the latest when the service stops.
    s.stop();
    EXPECT_NE(s.read("antiback.ini").find("0008106606=-1"), std::string::npos);
    EXPECT_EQ(s.read("antiback.ini").find("0000000999"), std::string::npos) << "a stray add";
    EXPECT_EQ(s.read("remain.ini").find("0000000999"), std::string::npos);
  }
}

TEST(AreaServer, SearchSaveTimeAndClear) {
  site::Config config = areaConfig("0");
  config["common"]["right-mode"] = "5";
  ServingSite s(config);
  ASSERT_TRUE(s.start());
  AreaClient client({0x7F000001, uint16_t(s.areaPort())}, 0x7F001802);
  ASSERT_TRUE(client.open());

  auto answer = client.exchange(tavoksim::encodeAreaRequest(2, {}), 3000ms);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->size(), 649u);
  EXPECT_EQ(std::string(answer->begin() + 33, answer->begin() + 43), "区域服务器");
  EXPECT_EQ((*answer)[628], 5);

  const Bytes block = tavoksim::encodeConfigurationBlock("门禁服务", 0x0A000009, 8000, 42);
  answer = client.exchange(tavoksim::encodeAreaRequest(4, block), 3000ms);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->size(), 33u);
  answer = client.exchange(tavoksim::encodeAreaRequest(2, {}), 3000ms);
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::string(answer->begin() + 33, answer->begin() + 41), "门禁服务");
  EXPECT_EQ(tavoksim::getBe16(answer->data() + 70), 8000);
  EXPECT_EQ((*answer)[77], 42);

  answer = client.exchange(tavoksim::encodeAreaRequest(40, {}), 3000ms);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->size(), 40u);
  EXPECT_EQ((*answer)[28], 41);

  const AreaCard card{0, 31337, false};
  ASSERT_TRUE(ask(client, tavoksim::encodeDeleteRight(card)));
  EXPECT_EQ(verify(client, card, 1), 11);
  ASSERT_TRUE(ask(client, tavoksim::encodeAreaRequest(24, {})));
  EXPECT_EQ(verify(client, card, 1), 0);
  // Cleared, then the one verification: written back at the latest at the
  // stop.
  s.stop();
  EXPECT_EQ(s.read("antiback.ini"), "[pos]\r\n0000031337=2\r\n");
  EXPECT_FALSE(fs::exists(s.path("remain.ini")));
}

// Fresh cards one after the other at a steady rate: the tables live in
// memory, so every request is answered at once however many cards came
// before, and the file written back holds each card as the profile
// functions would have written it: appended to [pos] with the file's own
// line end.
TEST(AreaServer, ASustainedStreamOfFreshCardsIsAnsweredAndWrittenInTheFilesForm) {
  ServingSite s(areaConfig("0"));
  const std::string before = "; kept\r\n[pos]\r\n0000000001=3\r\n";
  s.write("antiback.ini", before);
  ASSERT_TRUE(s.start());
  tavoksim::AreaStreamOptions stream;
  stream.server = {0x7F000001, uint16_t(s.areaPort())};
  stream.localAddress = 0x7F001803;
  stream.firstCard = 100000;
  stream.count = 8000;
  stream.perSecond = 1000;
  stream.maxOutstanding = 100;  // a loaded machine may stall the server, never drop requests
  const tavoksim::AreaStreamResult result = tavoksim::runAreaStream(stream);
  ASSERT_TRUE(result.opened);
  std::printf("%ld sent in %.1f s, %ld answered, latency p50 %u us, p99 %u us, max %u us\n",
              result.sent, result.sendingSeconds, result.answered,
              tavoksim::latencyQuantile(result.latencyUs, 0.5),
              tavoksim::latencyQuantile(result.latencyUs, 0.99),
              tavoksim::latencyQuantile(result.latencyUs, 1.0));
  EXPECT_EQ(result.sent, stream.count);
  EXPECT_EQ(result.answered, stream.count);
  EXPECT_EQ(result.passed, stream.count);
  s.stop();
  std::string expected = before;
  for (long i = 0; i < stream.count; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "%010ld=2\r\n", stream.firstCard + i);
    expected += line;
  }
  EXPECT_EQ(s.read("antiback.ini"), expected);
  EXPECT_FALSE(fs::exists(s.path("remain.ini"))) << "no count kept for an unlimited card";
}

// tavok-sim area, as a user tries it.
TEST(AreaServer, SimulatorCommandLine) {
  ServingSite s(areaConfig("0"));
  ASSERT_TRUE(s.start());
  // Ends in a space so that each subcommand can be appended directly. The simulator gets a
  // loopback address of its own, apart from those of the other area clients.
  const std::string sim = buildDir() +
                          "/sim/tavok-sim area --first-address 127.0.24.3 --area 127.0.0.1:" +
                          std::to_string(s.areaPort()) + " ";
  auto run = [](const std::string& command, int& status) {
    site::CommandRun done = site::runCommand(command);
    status = done.status;
    return done.output;
  };
  int status = 0;
  EXPECT_EQ(run(sim + "add --card 777 --count 1", status), "right added\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run(sim + "verify --card 777", status), "verification: result 0 (pass)\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run(sim + "verify --card 777", status),
            "verification: result 11 (refused by anti-passback)\n");
  // The exit status follows the verdict, not just the exchange: a refusal ends with 1 although the
  // server answered.
  EXPECT_EQ(status, 1);
  EXPECT_NE(run(sim + "search", status).find("search answer: name"), std::string::npos);
}

}  // namespace
