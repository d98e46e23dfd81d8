// A host process that ends with the service running (return from main,
// exit(), dlclose) while records wait for a database that is away: the end
// stops the service as cmdcode 1 does, the records go to the spool, the
// process exits with status 0, and the next start stores them. And a stop
// that cannot write the spool: no crash, one plain line with the count.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ServingHostProcess.h"
#include "SimController.h"
#include "SimSite.h"
#include "SiteFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavoksim::ReceivedKind;
using tavoksim::SimController;
using tavoksim::Transport;

// A site folder with the library and the sample configuration, its record
// database in the folder "away/", which does not exist until made.
class EndSite {
 public:
  EndSite() {
    std::string pattern = "/tmp/tavok-end-XXXXXX";
    folder_ = ::mkdtemp(pattern.data());
    fs::copy_file(site::buildDir() + "/libtavok.so", folder_ + "/libtavok.so");
    port_ = site::freePort();
    std::string config = site::sourceFile("config/config.ini");
    site::replaceLine(config, "port=50000", "port=" + std::to_string(port_));
    site::replaceLine(config, "dbstr=Driver=SQLite3;Database=data/records.db;JournalMode=WAL",
                      "dbstr=Driver=SQLite3;Database=away/records.db");
    std::ofstream(folder_ + "/config.ini", std::ios::binary) << config;
  }
  ~EndSite() {
    std::error_code ignored;
    if (std::getenv("TAVOK_KEEP_SITE") == nullptr) fs::remove_all(folder_, ignored);
  }

  const std::string& folder() const { return folder_; }
  std::string path(const std::string& name) const { return folder_ + "/" + name; }
  bool exists(const std::string& name) const { return fs::exists(path(name)); }
  std::string runLog() const {
    std::ifstream in(path(reinterpret_cast<const char*>(u8"log/运行日志.txt")), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Swipes `count` cards from one UDP controller and waits until each is
  // acknowledged; the cards.
  std::set<std::string> swipe(uint32_t count) {
    SimController c(site::controllerAt(port_, 0x7F003401, Transport::Udp));
    std::set<std::string> cards;
    if (!c.open()) return cards;
    for (uint32_t i = 1; i <= count; ++i) {
      const std::string card = "3400000" + std::to_string(i);
      if (c.sendCardSwipe(card + "|F1|DEV34|0|2024-05-06 07:08:09|1|2|1|A|1|0||x|||" +
                          std::to_string(i)))
        cards.insert(card);
    }
    const bool acknowledged = c.waitFor(
        [count](const auto& got) {
          std::size_t n = 0;
          for (const auto& r : got)
            if (r.kind == ReceivedKind::CommandFrame && r.frame && r.frame->command == 0x4A) ++n;
          return n == count;
        },
        10s);
    return acknowledged ? cards : std::set<std::string>{};
  }

 private:
  std::string folder_;
  int port_ = 0;
};

// <build>/hosts/EndingHost in the site folder: it ends as told once its
// input is closed.
bool startEndingHost(ServingHostProcess& host, const EndSite& site, const std::string& how) {
  ServingHostProcess::Launch launch;
  launch.program = site::buildDir() + "/hosts/EndingHost";
  launch.arguments = {site.path("libtavok.so"), how};
  return host.start(site.folder(), {}, launch);
}

constexpr char kStarted[] = "cmdcode 0: OK-NONE-Success";

bool exitedWithZero(int status) {
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class ProcessEnd : public ::testing::TestWithParam<const char*> {};

TEST_P(ProcessEnd, RecordsWaitingForTheDatabaseAreSpooledAndStoredByTheNextStart) {
  EndSite site;
  std::set<std::string> cards;
  {
    ServingHostProcess host;
    ASSERT_TRUE(startEndingHost(host, site, GetParam()));
    ASSERT_TRUE(host.waitForOutput(kStarted, 30s)) << host.output();
    cards = site.swipe(5);
    ASSERT_EQ(cards.size(), 5u);
    const int status = host.finish(60s);
    EXPECT_TRUE(exitedWithZero(status)) << "status " << status << "\n"
                                        << host.output() << site.runLog();
  }
  EXPECT_TRUE(site.exists("data/records.spool")) << site.runLog();

  fs::create_directory(site.path("away"));
  ServingHostProcess host;
  ASSERT_TRUE(startEndingHost(host, site, "stop"));
  ASSERT_TRUE(host.waitForOutput(kStarted, 30s)) << host.output();
  for (int i = 0; i < 300 && site.exists("data/records.spool"); ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(exitedWithZero(host.finish(60s))) << host.output();
  std::set<std::string> stored;
  for (const std::string& row :
       site::sqliteRows(site.path("away/records.db"), "select card_no from records"))
    stored.insert(row);
  EXPECT_EQ(stored, cards) << site.runLog();
}

INSTANTIATE_TEST_SUITE_P(HostEnds, ProcessEnd,
                         ::testing::Values("return", "exit", "elsewhere", "dlclose"),
                         [](const auto& info) { return std::string(info.param); });

// The data folder cannot be made (a file holds its name), so the spool
// cannot be written even by root.
TEST(ProcessEndSpool, AStopThatCannotSpoolSaysOnceHowManyRecordsAreKeptNowhere) {
  EndSite site;
  std::ofstream(site.path("data")) << "not a folder";
  ServingHostProcess host;
  ASSERT_TRUE(startEndingHost(host, site, "stop"));
  ASSERT_TRUE(host.waitForOutput(kStarted, 30s)) << host.output();
  ASSERT_EQ(site.swipe(3).size(), 3u);
  const int status = host.finish(60s);
  EXPECT_TRUE(exitedWithZero(status)) << "status " << status << "\n" << host.output();
  EXPECT_NE(host.output().find("cmdcode 1: OK-NONE-Success"), std::string::npos) << host.output();
  const std::string log = site.runLog();
  const std::string line = "3条待入库记录无处保存";
  const std::size_t at = log.find(line);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "said once\n" << log;
}

// A fault in the host once the service has started, with [common]
// exception-handler 99 in the host folder's config.ini: the handler that the
// start installed runs that file's [common] exception-restart-cmd, then the
// process ends with 128 + the signal. The host runs from a copy in the site,
// so the host folder is the site folder.
TEST(ProcessEndFault, TheRestartCommandOfTheHostFoldersConfigurationRunsAtAFault) {
  EndSite site;
  fs::copy_file(site::buildDir() + "/hosts/EndingHost", site.path("EndingHost"));
  std::string config;
  {
    std::ifstream in(site.path("config.ini"), std::ios::binary);
    config.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  site::replaceLine(config, "[common]",
                    "[common]\nexception-handler=99\nexception-restart-cmd=echo restarted > " +
                        site.path("restarted.txt"));
  std::ofstream(site.path("config.ini"), std::ios::binary) << config;
  ServingHostProcess host;
  ServingHostProcess::Launch launch;
  launch.program = site.path("EndingHost");
  launch.arguments = {site.path("libtavok.so"), "fault"};
  ASSERT_TRUE(host.start(site.folder(), {}, launch));
  ASSERT_TRUE(host.waitForOutput(kStarted, 30s)) << host.output();
  const int status = host.finish(60s);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGSEGV)
      << "status " << status << "\n"
      << host.output();
  EXPECT_TRUE(site.exists("restarted.txt")) << site.runLog();
}

}  // namespace
