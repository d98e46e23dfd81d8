// What waits for the record database under load, seen from outside: a
// tavok-host killed while controllers send records loses none it
// acknowledged (the next start stores them from the journal), and a
// database slower than the controllers keeps the host's memory within
// [db] keep-in-memory while every record is stored in the end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RecordsTable.h"
#include "ServingHostProcess.h"
#include "SimController.h"
#include "SimLoop.h"
#include "SimSite.h"
#include "SiteFixture.h"
#include "support/PgServerFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavoksim::DeviceFrameKind;
using tavoksim::Received;
using tavoksim::ReceivedKind;
using tavoksim::SimController;
using tavoksim::Transport;

// Controllers sending records closed loop, a window outstanding each, until
// told to stop or `limit` records each: the even ones card records over TCP
// (acknowledged with 0x44), the odd ones card swipes over UDP (0x4A). The
// cards acknowledged are collected from the acknowledgements.
class RecordLoad {
 public:
  static constexpr int kWindow = 4;

  RecordLoad(int port, std::size_t controllers, uint32_t firstAddress, uint32_t limit = 1u << 19)
      : limit_(limit), next_(controllers, 0) {
    for (std::size_t i = 0; i < controllers; ++i) {
      tavoksim::SimControllerOptions options = site::controllerAt(
          port, firstAddress + uint32_t(i), i % 2 == 0 ? Transport::Tcp : Transport::Udp);
      options.keepReceived = false;
      controllers_.push_back(std::make_unique<SimController>(options, &loop_));
    }
  }
  ~RecordLoad() { stop(); }

  bool open() {
    for (std::size_t i = 0; i < controllers_.size(); ++i) {
      SimController& c = *controllers_[i];
      c.setObserver([this, i](const SimController&, const Received& r) { answered(i, r); });
      if (!c.open()) return false;
    }
    return true;
  }
  void start() {
    for (std::size_t i = 0; i < controllers_.size(); ++i)
      for (int w = 0; w < kWindow; ++w) sendNext(i);
  }
  void stop() { sending_ = false; }

  static std::string card(std::size_t controller, uint32_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "8%03zu%06u", controller, n);
    return text;
  }
  std::set<std::string> acknowledged() {
    std::lock_guard<std::mutex> lock(mutex_);
    return acknowledged_;
  }
  std::size_t sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (uint32_t k : next_) n += k;
    return n;
  }

 private:
  void sendNext(std::size_t i) {
    uint32_t n;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!sending_ || next_[i] >= limit_) return;
      n = ++next_[i];
    }
    // Card, device, result, time, reader, door, direction ...; the last
    // field 1 has a card record saved, and is a swipe's record flag field.
    const std::string text = card(i, n) + "|F1|D" + std::to_string(i) +
                             "|0|2024-05-06 07:08:09|1|2|1|门A|1|0||x|||" +
                             (i % 2 == 0 ? "1" : std::to_string(n));
    if (i % 2 == 0)
      controllers_[i]->sendDeviceFrame(DeviceFrameKind::CardRecord, n, text);
    else
      controllers_[i]->sendCardSwipe(text);
  }
  void answered(std::size_t i, const Received& r) {
    const uint8_t expected = i % 2 == 0 ? 0x44 : 0x4A;
    if (r.kind != ReceivedKind::CommandFrame || !r.frame || r.frame->command != expected) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      acknowledged_.insert(card(i, r.frame->recordFlag()));
    }
    sendNext(i);
  }

  const uint32_t limit_;
  tavoksim::SimLoop loop_;  // reads for every controller; outlives them
  std::vector<std::unique_ptr<SimController>> controllers_;
  std::atomic<bool> sending_{true};
  std::mutex mutex_;
  std::vector<uint32_t> next_;          // Guarded by mutex_.
  std::set<std::string> acknowledged_;  // Guarded by mutex_.
};

// A folder with tavok-host, the library and a config.ini.
class HostFolder {
 public:
  explicit HostFolder(const std::string& config) {
    char pattern[] = "/tmp/tavok-journal-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    fs::copy_file(site::buildDir() + "/host/tavok-host", folder_ / "tavok-host");
    fs::copy_file(site::buildDir() + "/libtavok.so", folder_ / "libtavok.so");
    std::ofstream(folder_ / "config.ini", std::ios::binary) << config;
  }
  ~HostFolder() {
    std::error_code ignored;
    if (std::getenv("TAVOK_KEEP_SITE") == nullptr) fs::remove_all(folder_, ignored);
  }
  const fs::path& path() const { return folder_; }
  std::vector<std::string> journalFiles() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& e : fs::directory_iterator(folder_ / "data", ignored))
      if (e.path().filename().string().rfind("records.journal-", 0) == 0)
        names.push_back(e.path().filename().string());
    return names;
  }

 private:
  fs::path folder_;
};

bool startHost(ServingHostProcess& host, const HostFolder& folder,
               const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  return host.start(folder.path(), environment) && host.waitForOutput("OK-NONE-Success\n", 20s);
}

// On the AddressSanitizer build freed memory waits in a quarantine of
// 256 MiB before it is reused, which would hide any bound: none for the
// host whose memory is measured (harmless elsewhere).
std::vector<std::pair<std::string, std::string>> withoutQuarantine() {
  const char* options = std::getenv("ASAN_OPTIONS");
  return {{"ASAN_OPTIONS", std::string(options ? options : "") +
                               ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"}};
}

// The sample configuration on a port of the test's own.
std::string sampleConfig(int port) {
  std::string text = site::sourceFile("config/config.ini");
  site::replaceLine(text, "port=50000", "port=" + std::to_string(port));
  return text;
}

std::map<std::string, int> storedSqlite(const HostFolder& folder) {
  std::map<std::string, int> cards;
  for (const std::string& card : site::sqliteRows((folder.path() / "data/records.db").string(),
                                                  "select card_no from records"))
    ++cards[card];
  return cards;
}

std::size_t distinctSqliteCards(const HostFolder& folder) {
  const std::vector<std::string> rows = site::sqliteRows(
      (folder.path() / "data/records.db").string(), "select count(distinct card_no) from records");
  return rows.empty() ? 0 : std::stoul(rows[0]);
}

// Every acknowledged card stored at least once; the number stored twice
// (or more) is reported.
void expectEveryAcknowledgedStored(const std::set<std::string>& acknowledged,
                                   const std::map<std::string, int>& stored) {
  std::vector<std::string> missing;
  int duplicates = 0;
  for (const auto& [card, times] : stored) duplicates += times - 1;
  for (const std::string& card : acknowledged)
    if (!stored.count(card)) missing.push_back(card);
  EXPECT_TRUE(missing.empty()) << missing.size() << " of " << acknowledged.size()
                               << " acknowledged records lost, the first "
                               << (missing.empty() ? "" : missing.front());
  ::testing::Test::RecordProperty("acknowledged", int(acknowledged.size()));
  ::testing::Test::RecordProperty("stored twice", duplicates);
  std::printf("acknowledged %zu, stored %zu cards, %d stored twice\n", acknowledged.size(),
              stored.size(), duplicates);
}

TEST(RecordJournal, AHostKilledUnderLoadLosesNoAcknowledgedRecord) {
  const int port = site::freePort();
  HostFolder folder(sampleConfig(port));
  std::set<std::string> acknowledged;
  {
    ServingHostProcess host;
    ASSERT_TRUE(startHost(host, folder)) << host.output();
    RecordLoad load(port, 8, 0x7F004101);
    ASSERT_TRUE(load.open());
    load.start();
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(::kill(host.pid(), SIGKILL), 0);
    const int status = host.finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    load.stop();
    std::this_thread::sleep_for(200ms);  // acknowledgements still on their way
    acknowledged = load.acknowledged();
    ASSERT_GT(acknowledged.size(), 500u) << "the controllers were answered";
  }
  EXPECT_FALSE(folder.journalFiles().empty()) << "the killed host left its journal";

  ServingHostProcess again;
  ASSERT_TRUE(startHost(again, folder)) << again.output();
  EXPECT_TRUE(again.waitForOutput(" records restored from the journal\n", 10s)) << again.output();
  for (int i = 0; i < 100 && distinctSqliteCards(folder) < acknowledged.size(); ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(again.finish(), 0);
  expectEveryAcknowledgedStored(acknowledged, storedSqlite(folder));
  EXPECT_TRUE(folder.journalFiles().empty()) << "a clean stop leaves no journal";
}

// The thread sanitizer's shadow and history grow with the memory a
// process touches, whatever it holds: its build checks only that every
// record is stored.
#if defined(__SANITIZE_THREAD__)
constexpr long kGrowthLimitKiB = 0;
#elif defined(__SANITIZE_ADDRESS__)
constexpr long kGrowthLimitKiB = 32 * 1024;
#else
constexpr long kGrowthLimitKiB = 12 * 1024;
#endif

long residentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// PostgreSQL made slow by a trigger that sleeps for each row: reachable,
// but storing far fewer records a second than the controllers send.
class SlowDatabase : public PgServerFixture {
 protected:
  void SetUp() override {
    PgServerFixture::SetUp();
    if (!serverStarted()) return;
    int rc = -1;
    server_.psql(site::recordsTableSql("bytea") +
                     ";create function slow() returns trigger as $$ begin perform "
                     "pg_sleep(0.0003); return new; end $$ language plpgsql;"
                     "create trigger slow before insert on records for each row execute "
                     "function slow();",
                 &rc);
    ASSERT_EQ(rc, 0);
  }

  std::string config(int port, int keepInMemory) const {
    return site::configText(
        {{"net",
          {{"port", std::to_string(port)}, {"antiback-service-port", "0"}, {"thread-cnt", "4"}}},
         {"db",
          {{"dbstr", server_.odbcText()},
           {"pool-size", "3"},
           {"thread-cnt", "2"},
           {"keep-in-memory", std::to_string(keepInMemory)},
           {"create-sqlserver-sql", ""},
           {"sqlstr", site::recordsInsertSql()}}}});
  }

  std::map<std::string, int> stored() const {
    std::map<std::string, int> cards;
    std::istringstream lines(server_.psql("select f6 from records"));
    for (std::string line; std::getline(lines, line);) ++cards[line];
    return cards;
  }
};

TEST_F(SlowDatabase, MemoryStaysWithinTheBoundAndEveryRecordIsStoredInTheEnd) {
  constexpr int kKeepInMemory = 1000;
  constexpr uint32_t kEach = 3000;
  constexpr std::size_t kControllers = 8;
  const int port = site::freePort();
  HostFolder folder(config(port, kKeepInMemory));
  ServingHostProcess host;
  ASSERT_TRUE(startHost(host, folder, withoutQuarantine())) << host.output();
  RecordLoad load(port, kControllers, 0x7F004201, kEach);
  ASSERT_TRUE(load.open());
  std::this_thread::sleep_for(300ms);
  const long before = residentKiB(host.pid());
  load.start();
  long peak = before;
  std::size_t storedAtEnd = 0;
  const auto sendingEnds = std::chrono::steady_clock::now() + 60s;
  while (load.acknowledged().size() < kControllers * kEach &&
         std::chrono::steady_clock::now() < sendingEnds) {
    peak = std::max(peak, residentKiB(host.pid()));
    std::this_thread::sleep_for(20ms);
  }
  storedAtEnd = stored().size();
  const std::set<std::string> acknowledged = load.acknowledged();
  ASSERT_EQ(acknowledged.size(), kControllers * kEach);
  // The memory check means something only while the database is behind; a
  // thread-sanitizer build acknowledges too slowly for that and checks only
  // that every record is stored.
  if (kGrowthLimitKiB > 0) {
    EXPECT_LT(storedAtEnd, acknowledged.size() / 2)
        << "the database is slower than the controllers";
  }
  // About 1.4 KiB a waiting record: the bound's records take less than
  // 2 MiB; all of them in memory would take some 32 MiB (more on the
  // sanitizer builds, whose allocators add their own room to each block).
  const long grownKiB = peak - before;
  std::printf("resident memory grew by %ld KiB; %zu of %zu stored when the last was answered\n",
              grownKiB, storedAtEnd, acknowledged.size());
  if (kGrowthLimitKiB > 0) {
    EXPECT_LT(grownKiB, kGrowthLimitKiB);
  }
  for (int i = 0; i < 600 && stored().size() < acknowledged.size(); ++i)
    std::this_thread::sleep_for(100ms);
  expectEveryAcknowledgedStored(acknowledged, stored());
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
