// Sites on one PostgreSQL server started by the test, configured with the
// statements of config/postgresql.ini as they stand: the sample's tables
// are made and a record stored; and two service hosts (tavok-host
// processes, each in a site folder of its own with its own simulated
// controllers) store into one table, take a list row added to the list
// table at their next reload, and share a pass limit of one entry per card.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PostgresSample.h"
#include "ServingHostProcess.h"
#include "SimController.h"
#include "SimFleet.h"
#include "SimSite.h"
#include "SiteFixture.h"
#include "support/PgServerFixture.h"

// The leak checker's word on the PostgreSQL driver is RecordStorageTest.cpp's,
// one for the whole program.

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using site::controllerAt;
using site::kOk;
using tavoksim::ReceivedKind;
using tavoksim::SimController;
using tavoksim::Transport;

std::string utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

std::string nowText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// A card swipe at the current time: result 1 (the controller did not open),
// reader 1, door 1, direction 1 (entry), the record flag last.
std::string swipeText(const std::string& card, const std::string& device, uint32_t flag) {
  return card + "|F1|" + device + "|1|" + nowText() + "|1|1|1|门A|1|0||x|||" + std::to_string(flag);
}

bool hasCommand(const std::vector<tavoksim::Received>& got, uint8_t command, uint32_t flag) {
  for (const auto& r : got)
    if (r.kind == ReceivedKind::CommandFrame && r.frame && r.frame->command == command &&
        (command != 0x4A || r.frame->recordFlag() == flag))
      return true;
  return false;
}

class PostgresSite : public PgServerFixture {
 protected:
  void SetUp() override {
    PgServerFixture::SetUp();
    if (!serverStarted()) return;
    int rc = 0;
    server_.psql("create database tavok", &rc);
    ASSERT_EQ(rc, 0);
  }

  std::string query(const std::string& sql) {
    int rc = 0;
    std::string out = server_.psql(sql, &rc, "tavok");
    EXPECT_EQ(rc, 0) << sql << "\n" << out;
    return out;
  }
  // Polls until the query's output is `expected`, at most a minute.
  std::string waitForQuery(const std::string& sql, const std::string& expected) {
    std::string out;
    for (int i = 0; i < 300 && (out = query(sql)) != expected; ++i)
      std::this_thread::sleep_for(200ms);
    return out;
  }

  site::Config sampleConfig() {
    site::Config config;
    config["db"] = site::postgresSampleKeys(server_.odbcText("tavok"));
    config["db"]["login-timeout"] = "3";
    return config;
  }
};

TEST_F(PostgresSite, TheSampleStatementsMakeTheTablesAndStoreARecord) {
  const auto sample = site::postgresSampleKeys("");
  for (const char* key : {"sqlstr", "create-sqlserver-sql", "checktimes", "checktotaltimes",
                          "checkremaintimes", "manual-in-auto-out", "sqlwhite", "sqlblack"})
    EXPECT_FALSE(sample.count(key) == 0 || sample.at(key).empty()) << key;
  site::Site s(sampleConfig());
  ASSERT_TRUE(s.loaded());
  ASSERT_EQ(s.call(0, ""), kOk);
  SimController udp(controllerAt(s.port(), 0x7F002A01, Transport::Udp));
  ASSERT_TRUE(udp.open());
  ASSERT_TRUE(udp.sendCardSwipe(swipeText("51000001", "DEV01", 5)));
  ASSERT_TRUE(udp.waitFor([](const auto& got) { return hasCommand(got, 0x4A, 5); }, 10s));
  ASSERT_EQ(s.call(1, ""), kOk);
  EXPECT_EQ(query("select card_no, direction, reader, door, door_action, length(photo) from "
                  "records"),
            "51000001|1|1|1|9|0\n");
  EXPECT_EQ(query("select count(*) from white_list union all select count(*) from black_list"),
            "0\n0\n");
  EXPECT_EQ(s.runLog().find("尝试创建数据库表"), std::string::npos) << "no statement failed";
}

// tavok-host --serve in a site folder of its own, with the library beside
// it and empty list files.
class HostSite {
 public:
  explicit HostSite(site::Config config) {
    char pattern[] = "/tmp/tavok-multihost-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    fs::copy_file(site::buildDir() + "/host/tavok-host", folder_ / "tavok-host");
    fs::copy_file(site::buildDir() + "/libtavok.so", folder_ / "libtavok.so");
    port_ = site::freePort();
    config["net"]["port"] = std::to_string(port_);
    config["net"]["antiback-service-port"] = "0";
    std::ofstream(folder_ / "config.ini", std::ios::binary) << site::configText(config);
    std::ofstream(folder_ / utf8(u8"白名单.txt"));
    std::ofstream(folder_ / utf8(u8"黑名单.txt"));
  }
  ~HostSite() {
    stop();
    std::error_code ignored;
    if (std::getenv("TAVOK_KEEP_SITE") == nullptr) fs::remove_all(folder_, ignored);
  }

  // The leak checker of a sanitizer build is told about the PostgreSQL
  // driver's own leak after a failed statement (as RecordStorageTest.cpp
  // tells it in this process): the first list reload of a fresh database
  // may run before the tables are made.
  bool start() {
    std::ofstream(folder_ / "lsan.supp") << "leak:psqlodbcw.so\n";
    const char* options = std::getenv("LSAN_OPTIONS");
    const std::string lsan = (options && *options ? std::string(options) + ":" : std::string()) +
                             "suppressions=" + (folder_ / "lsan.supp").string();
    return host_.start(folder_, {{"LSAN_OPTIONS", lsan}}) &&
           host_.waitForOutput("OK-NONE-Success\n", 10s);
  }
  // The host stops the service (storing what waits) and ends; its status.
  int stop() { return host_.finish(); }
  int port() const { return port_; }

  std::string runLog() const {
    std::ifstream in(folder_ / utf8(u8"log/运行日志.txt"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Finished white-list rebuilds so far.
  int reloads() const {
    const std::string log = runLog();
    int n = 0;
    for (std::size_t at = log.find("加载白名单结束"); at != std::string::npos;
         at = log.find("加载白名单结束", at + 1))
      ++n;
    return n;
  }

 private:
  fs::path folder_;
  int port_ = 0;
  ServingHostProcess host_;
};

// Several hosts on one database: the sample's [db] keys with each record
// stored as it comes (the pass counts see stored records only), list
// checks and service opening in both directions, one entry per card per
// hour, and a list reload every 2 s.
site::Config multiHostConfig(site::Config config) {
  config["db"]["buffer-size"] = "0";
  config["db"]["pool-size"] = "2";
  config["net"]["thread-cnt"] = "2";
  config["common"] = {{"server-verify", "3"},
                      {"server-open", "3"},
                      {"limit-in-time", "3600"},
                      {"limit-in-times", "1"},
                      {"list-update-interval", "2"}};
  return config;
}

// One swipe of card from a fresh controller; true when the service opened
// the door (0x10 before the acknowledgement), false when it did not. The
// acknowledgement itself is asserted.
bool opensDoor(int port, uint32_t address, const std::string& card, uint32_t flag) {
  SimController c(controllerAt(port, address, Transport::Udp));
  EXPECT_TRUE(c.open());
  EXPECT_TRUE(c.sendCardSwipe(swipeText(card, "DEVX", flag)));
  EXPECT_TRUE(c.waitFor([&](const auto& got) { return hasCommand(got, 0x4A, flag); }, 10s)) << card;
  return hasCommand(c.received(), 0x10, 0);
}

// A rebuilt list is taken over by the first check that finds the list lock
// free; with rebuilds back to back (a short interval on a slow build) that
// can be a few checks later. Swipes again, a new flag each time, until the
// door opens or tries run out; the refused swipes are stored too.
bool opensDoorSoon(int port, uint32_t address, const std::string& card, uint32_t& flag) {
  for (int tries = 0; tries < 30; ++tries, flag += 100) {
    if (opensDoor(port, address, card, flag)) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

TEST_F(PostgresSite, TwoHostsShareTheRecordTableTheListTableAndThePassCounts) {
  HostSite a(multiHostConfig(sampleConfig()));
  ASSERT_TRUE(a.start());  // the first start makes the tables
  HostSite b(multiHostConfig(sampleConfig()));
  ASSERT_TRUE(b.start());
  HostSite* hosts[] = {&a, &b};

  // Records from both: 10 controllers a host, 20 cards each, all distinct.
  constexpr std::size_t kControllers = 10;
  constexpr uint32_t kRounds = 20;
  std::set<std::string> sent;
  for (std::size_t h = 0; h < 2; ++h) {
    tavoksim::SimFleet fleet(
        {controllerAt(hosts[h]->port(), 0x7F0A0001 + 0x10000 * uint32_t(h), Transport::Udp),
         kControllers});
    ASSERT_EQ(fleet.openAll(), kControllers);
    for (uint32_t round = 1; round <= kRounds; ++round) {
      for (std::size_t i = 0; i < kControllers; ++i) {
        char card[16];
        std::snprintf(card, sizeof card, "6%zu%02zu%04u", h, i, round);
        ASSERT_TRUE(fleet.at(i).sendCardSwipe(swipeText(card, "D" + std::to_string(i), round)));
        sent.insert(card);
      }
      ASSERT_TRUE(fleet.waitForAll(
          [round](SimController& c) { return hasCommand(c.received(), 0x4A, round); }, 10s))
          << "round " << round << " of host " << h;
    }
  }
  const std::string expected = std::to_string(sent.size()) + "|" + std::to_string(sent.size());
  EXPECT_EQ(waitForQuery("select count(*), count(distinct card_no) from records", expected + "\n"),
            expected + "\n")
      << "every record once";
  std::istringstream stored(query("select card_no from records"));
  std::set<std::string> cards;
  for (std::string line; std::getline(stored, line);) cards.insert(line);
  EXPECT_EQ(cards, sent);

  // A card not yet listed is refused; once its row is in the list table,
  // both hosts let it in after their next reload (unless the black list
  // table holds it too).
  EXPECT_FALSE(opensDoor(a.port(), 0x7F0C0001, "77000001", 1));
  const int reloadsBefore[] = {a.reloads(), b.reloads()};
  query(
      "insert into white_list(card_no, person_text) values('77000001', 'x'), ('77000002', 'y'), "
      "('77000003', 'z'); insert into black_list(card_no) values('77000003')");
  for (int h = 0; h < 2; ++h) {
    for (int i = 0; i < 300 && hosts[h]->reloads() < reloadsBefore[h] + 2; ++i)
      std::this_thread::sleep_for(100ms);
    ASSERT_GE(hosts[h]->reloads(), reloadsBefore[h] + 2) << "host " << h;
  }
  uint32_t flag = 2;
  EXPECT_TRUE(opensDoorSoon(b.port(), 0x7F0C0002, "77000002", flag)) << "the row is in force on b";
  EXPECT_FALSE(opensDoor(b.port(), 0x7F0C0005, "77000003", 5)) << "and the black list's row";

  // One entry per card across the hosts: a lets the card in; once that
  // record is stored, b refuses it.
  flag = 3;
  EXPECT_TRUE(opensDoorSoon(a.port(), 0x7F0C0003, "77000001", flag)) << "the row is in force on a";
  EXPECT_EQ(waitForQuery("select count(*) from records where card_no = '77000001' and "
                         "door_action = '1'",
                         "1\n"),
            "1\n");
  EXPECT_FALSE(opensDoor(b.port(), 0x7F0C0004, "77000001", 4)) << "b counts a's entry";
  EXPECT_EQ(a.stop(), 0);
  EXPECT_EQ(b.stop(), 0);
  // Refused before its row, let in once on a (after refusals while a had not
  // taken the rebuilt list over), then refused by b's count.
  const std::string actions =
      query("select door_action from records where card_no = '77000001' order by id");
  EXPECT_EQ(actions.substr(0, 2), "9\n") << actions;
  EXPECT_EQ(actions.substr(actions.size() - 4), "1\n9\n") << actions;
  EXPECT_EQ(std::count(actions.begin(), actions.end(), '1'), 1) << actions;
  EXPECT_EQ(
      query("select door_action from records where card_no = '77000002' order by id desc limit 1"),
      "1\n");
  const std::string refusal =
      query("select result from records where card_no = '77000001' order by id desc limit 1");
  EXPECT_NE(refusal.find(utf8(u8"次数限制")), std::string::npos) << "b refused by the count";
}

}  // namespace
