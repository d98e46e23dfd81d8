// The web peers the service asks, broken or hostile: an online-check server
// and the list servers that close inside the header, drip a byte a second,
// send an endless chunked body or a huge one, or say nothing. The other
// controllers go on being answered, a cut list never replaces the last good
// one, and the stop is not held by a download.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ServingHostProcess.h"
#include "SimController.h"
#include "SimSite.h"
#include "SiteFixture.h"
#include "support/HostileHttpPeer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using site::controllerAt;
using site::kOk;
using site::replaceLine;
using site::sourceFile;
using tavoksim::DeviceFrameKind;
using tavoksim::ReceivedKind;
using tavoksim::SimController;
using tavoksim::Transport;
using testhttp::HostilePeer;
using testhttp::Hostility;

// Under a sanitizer resident memory says little about the library's own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedHeap = true;
#else
constexpr bool kSanitizedHeap = false;
#endif

const char* const kWhiteFile = reinterpret_cast<const char*>(u8"白名单.txt");
const char* const kBlackFile = reinterpret_cast<const char*>(u8"黑名单.txt");
const char* const kNetWhiteFile = reinterpret_cast<const char*>(u8"网络白名单.txt");
const char* const kNetBlackFile = reinterpret_cast<const char*>(u8"网络黑名单.txt");

struct HostileCase {
  Hostility hostility;
  const char* name;
};
const HostileCase kHostile[] = {
    {Hostility::CloseInHeader, "closes inside the header"},
    {Hostility::Drip, "drips a byte a second"},
    {Hostility::EndlessChunked, "endless chunked body"},
    {Hostility::HugeBody, "huge body"},
    {Hostility::Silent, "silent"},
};

int count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

std::size_t commands(const std::vector<tavoksim::Received>& got, uint8_t command) {
  std::size_t n = 0;
  for (const auto& r : got)
    if (r.kind == ReceivedKind::CommandFrame && r.frame && r.frame->command == command) ++n;
  return n;
}

bool isTimeAnswer(const tavoksim::Received& r) {
  return r.kind == ReceivedKind::CommandFrame && r.bytes.size() > 28 && r.bytes[28] == 0x26;
}

// One time request and its answer; the round trip, or a negative time when
// no answer came within the limit.
std::chrono::milliseconds roundTrip(SimController& c, std::chrono::milliseconds limit) {
  auto answers = [](const std::vector<tavoksim::Received>& got) {
    return std::count_if(got.begin(), got.end(), isTimeAnswer);
  };
  const auto before = answers(c.received());
  const auto start = Clock::now();
  if (!c.sendDeviceFrame(DeviceFrameKind::TimeRequest, 0, "rtt")) return -1ms;
  if (!c.waitFor([&](const auto& got) { return answers(got) > before; }, limit)) return -1ms;
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// A swipe of card, acknowledged; true when the door was opened for it.
bool swipeOpens(SimController& c, const std::string& card) {
  const std::size_t acks = commands(c.received(), 0x4A);
  const std::size_t opens = commands(c.received(), 0x10);
  EXPECT_TRUE(c.sendCardSwipe(card + "|F1|DEV01|1|2024-05-06 07:08:09|1|1|1|A|1|0||x|||7"));
  EXPECT_TRUE(c.waitFor([&](const auto& got) { return commands(got, 0x4A) > acks; }, 20s)) << card;
  return commands(c.received(), 0x10) > opens;
}

bool waitUntil(const std::function<bool()>& test, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!test()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The temporary download files left in the site folder.
int downloadFiles(const site::Site& s) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(s.folder()))
    n += entry.path().filename().string().find(".download-") != std::string::npos;
  return n;
}

// The largest temporary download file in the site folder now, 0 without one.
uintmax_t largestDownloadFile(const site::Site& s) {
  uintmax_t largest = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(s.folder(), ignored)) {
    if (entry.path().filename().string().find(".download-") == std::string::npos) continue;
    const uintmax_t size = std::filesystem::file_size(entry.path(), ignored);
    if (size != uintmax_t(-1)) largest = std::max(largest, size);
  }
  return largest;
}

long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}

// tavok-host --serve in a folder of its own with the library beside it, so
// that the host program's config.ini (online-mode, online-timeouts) is the
// site's.
class HostSite {
 public:
  HostSite() {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/tavok-http-site-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    fs::copy_file(site::buildDir() + "/host/tavok-host", folder_ / "tavok-host");
    fs::copy_file(site::buildDir() + "/libtavok.so", folder_ / "libtavok.so");
    port_ = site::freePort();
  }
  ~HostSite() {
    host_.finish();
    std::error_code ignored;
    if (std::getenv("TAVOK_KEEP_SITE") == nullptr) std::filesystem::remove_all(folder_, ignored);
  }
  int port() const { return port_; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  bool start() { return host_.start(folder_) && host_.waitForOutput("OK-NONE-Success\n", 20s); }
  int stop() { return host_.finish(); }

 private:
  std::filesystem::path folder_;
  int port_ = 0;
  ServingHostProcess host_;
};

// The sample configuration with the list checks and door opening on, and
// the extra [common] lines.
std::string sampleConfig(int port, const std::string& commonLines) {
  std::string config = sourceFile("config/config.ini");
  replaceLine(config, "port=50000", "port=" + std::to_string(port));
  replaceLine(config, "server-verify=0", "server-verify=3");
  replaceLine(config, "server-open=0", "server-open=3\n" + commonLines);
  return config;
}

std::string sampleConfig(const site::Site& s, const std::string& commonLines) {
  return sampleConfig(s.port(), commonLines);
}

// With one message worker, a swipe whose online check meets a hostile peer
// holds every other controller's messages for online-timeouts at most.
void onlineCheckStaysWithinItsTimeout(const std::string& mode, const std::string& path) {
  constexpr int kTimeoutMs = 1500;
  HostilePeer peer;
  HostSite s;
  s.write("config.ini",
          sampleConfig(s.port(), "online-url=" + peer.url(path) + "\nonline-mode=" + mode +
                                     "\nonline-timeouts=" + std::to_string(kTimeoutMs)));
  ASSERT_TRUE(s.start());
  SimController hostile(controllerAt(s.port(), 0x7F003301, Transport::Udp));
  SimController normal(controllerAt(s.port(), 0x7F003302, Transport::Tcp));
  ASSERT_TRUE(hostile.open());
  ASSERT_TRUE(normal.open());
  ASSERT_GE(roundTrip(normal, 10s).count(), 0);
  for (const HostileCase& c : kHostile) {
    SCOPED_TRACE(c.name);
    peer.set(c.hostility);
    const int asked = peer.requests();
    ASSERT_TRUE(
        hostile.sendCardSwipe("33330003|F1|DEV01|1|2024-05-06 07:08:09|1|1|1|A|1|0||x|||7"));
    ASSERT_TRUE(peer.waitForRequests(asked + 1, 10s));
    const auto rtt = roundTrip(normal, 60s);
    std::printf("%s: round trip %lld ms\n", c.name, static_cast<long long>(rtt.count()));
    EXPECT_GE(rtt.count(), 0);
    EXPECT_LT(rtt.count(), kTimeoutMs + 1000);
  }
  EXPECT_EQ(s.stop(), 0);
}

TEST(HostileHttpPeers, AnOnlineGetHoldsTheOtherControllersForItsTimeoutAtMost) {
  onlineCheckStaysWithinItsTimeout("0", "/check?card=%s");
}

TEST(HostileHttpPeers, AnOnlinePostHoldsTheOtherControllersForItsTimeoutAtMost) {
  onlineCheckStaysWithinItsTimeout("1", "/check");
}

// Card 1 is on 白名单.txt and on the black-url list, card 2 on the
// white-url list only. After the list servers cut their answers inside the
// header, the next rebuilds keep both downloaded lists.
TEST(HostileHttpPeers, ACutListAnswerKeepsTheLastGoodList) {
  HostilePeer white(Hostility::Normal, "22220002\n");
  HostilePeer black(Hostility::Normal, "11110001\n");
  site::Site s;
  ASSERT_TRUE(s.loaded());
  std::string config =
      sampleConfig(s, "white-url=" + white.url("/w.txt") + "\nblack-url=" + black.url("/b.txt"));
  replaceLine(config, "list-update-interval=180", "list-update-interval=1");
  s.writeFile("config.ini", config);
  s.writeFile(kWhiteFile, "11110001\n");
  s.writeFile(kBlackFile, "");
  ASSERT_EQ(s.call(0, ""), kOk);
  auto rebuilds = [&] { return count(s.runLog(), "加载黑名单结束"); };
  ASSERT_TRUE(waitUntil([&] { return black.requests() >= 1 && rebuilds() >= 1; }, 20s));
  SimController udp(controllerAt(s.port(), 0x7F003401, Transport::Udp));
  ASSERT_TRUE(udp.open());
  EXPECT_FALSE(swipeOpens(udp, "11110001")) << "black-listed";
  EXPECT_TRUE(swipeOpens(udp, "22220002")) << "on the downloaded white list";

  white.set(Hostility::CloseInHeader);
  black.set(Hostility::CloseInHeader);
  const int asked = black.requests();
  ASSERT_TRUE(black.waitForRequests(asked + 1, 20s));
  const int seen = rebuilds();
  ASSERT_TRUE(waitUntil([&] { return rebuilds() > seen; }, 20s));
  EXPECT_EQ(s.readFile(kNetBlackFile), "11110001\n");
  EXPECT_EQ(s.readFile(kNetWhiteFile), "22220002\n");
  EXPECT_FALSE(swipeOpens(udp, "11110001")) << "still black-listed after the cut answer";
  EXPECT_TRUE(swipeOpens(udp, "22220002")) << "still white-listed after the cut answer";
  EXPECT_EQ(s.call(1, ""), kOk);
}

// A download beyond list-download-timeout or list-download-max-mb fails,
// leaves no temporary file and keeps the last good list; the rebuild goes on.
TEST(HostileHttpPeers, AListDownloadBeyondItsDeadlineOrSizeFailsAndKeepsTheLastGoodList) {
  HostilePeer dripping(Hostility::Drip);
  HostilePeer endless(Hostility::EndlessChunked);
  site::Site s;
  ASSERT_TRUE(s.loaded());
  s.writeFile("config.ini",
              sampleConfig(s, "white-url=" + dripping.url("/w.txt") +
                                  "\nblack-url=" + endless.url("/b.txt") +
                                  "\nlist-download-timeout=2\nlist-download-max-mb=1"));
  s.writeFile(kWhiteFile, "11110001\n");
  s.writeFile(kBlackFile, "");
  s.writeFile(kNetWhiteFile, "22220002\n");
  s.writeFile(kNetBlackFile, "11110001\n");
  const auto start = Clock::now();
  ASSERT_EQ(s.call(0, ""), kOk);
  uintmax_t largest = 0;  // the temporary file at its largest, as sampled
  ASSERT_TRUE(waitUntil(
      [&] {
        largest = std::max(largest, largestDownloadFile(s));
        return s.runLog().find("加载黑名单结束") != std::string::npos;
      },
      30s))
      << "the rebuild did not end";
  EXPECT_LE(largest, uintmax_t(1) << 20) << "beyond list-download-max-mb on disk";
  std::printf(
      "rebuild ended after %lld ms, the endless peer sent %llu bytes\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()),
      static_cast<unsigned long long>(endless.bytesSent()));
  EXPECT_EQ(downloadFiles(s), 0);
  EXPECT_EQ(s.readFile(kNetWhiteFile), "22220002\n");
  EXPECT_EQ(s.readFile(kNetBlackFile), "11110001\n");
  SimController udp(controllerAt(s.port(), 0x7F003501, Transport::Udp));
  ASSERT_TRUE(udp.open());
  EXPECT_FALSE(swipeOpens(udp, "11110001"));
  EXPECT_TRUE(swipeOpens(udp, "22220002"));
  EXPECT_EQ(s.call(1, ""), kOk);
}

// The stop ends a download in progress: cmdcode 1 returns within a few
// seconds while the list server drips, and no temporary file stays.
TEST(HostileHttpPeers, TheStopEndsADripingListDownload) {
  HostilePeer dripping(Hostility::Drip);
  site::Site s;
  ASSERT_TRUE(s.loaded());
  s.writeFile("config.ini", sampleConfig(s, "black-url=" + dripping.url("/b.txt")));
  s.writeFile(kWhiteFile, "11110001\n");
  s.writeFile(kBlackFile, "");
  ASSERT_EQ(s.call(0, ""), kOk);
  ASSERT_TRUE(dripping.waitForRequests(1, 20s));
  ASSERT_TRUE(waitUntil([&] { return downloadFiles(s) == 1; }, 10s)) << "the download began";
  const auto start = Clock::now();
  EXPECT_EQ(s.call(1, ""), kOk);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  std::printf("the stop took %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_LT(took, 5s);
  EXPECT_EQ(downloadFiles(s), 0);
}

// A large downloaded list is held once: the download goes to the file, the
// key set takes the keys, and the running copy is written from the set.
TEST(HostileHttpPeers, ALargeListIsHeldInMemoryOnce) {
  constexpr std::size_t kListBytes = 48u << 20;
  std::string list;
  list.reserve(kListBytes);
  char line[72];
  for (unsigned i = 0; list.size() + 64 <= kListBytes; ++i) {
    std::snprintf(line, sizeof line, "%063u\n", i);
    list += line;
  }
  HostilePeer server(Hostility::Normal, list);
  const std::size_t listBytes = list.size();
  list.clear();
  list.shrink_to_fit();
  site::Site s;
  ASSERT_TRUE(s.loaded());
  s.writeFile("config.ini", sampleConfig(s, "white-url=" + server.url("/w.txt")));
  s.writeFile(kWhiteFile, "11110001\n");
  s.writeFile(kBlackFile, "");
  const long before = statusKiB("VmRSS:");
  ASSERT_EQ(s.call(0, ""), kOk);
  ASSERT_TRUE(
      waitUntil([&] { return s.runLog().find("加载黑名单结束") != std::string::npos; }, 60s));
  const long peak = statusKiB("VmHWM:");
  EXPECT_EQ(std::filesystem::file_size(s.folder() + "/" + kNetWhiteFile), listBytes);
  EXPECT_EQ(s.call(1, ""), kOk);
  const long grewKiB = peak - before;
  std::printf("a list of %zu KiB: the peak grew by %ld KiB\n", listBytes >> 10, grewKiB);
  if (!kSanitizedHeap) {
    EXPECT_LT(grewKiB, long(listBytes >> 10) * 7 / 4);
  }
}

}  // namespace
