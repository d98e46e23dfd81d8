// Records kept as a site keeps them: the sample configuration's embedded
// SQLite file receives every record a simulated controller sends, and a
// PostgreSQL server stopped while a hundred controllers swipe cards (also
// with a service stop and start during the outage) ends with every
// acknowledged record stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SimController.h"
#include "SimFleet.h"
#include "SimSite.h"
#include "SiteFixture.h"
#include "support/PgTestServer.h"

// The PostgreSQL driver itself leaks a little when a statement fails on a
// session the server ended; the sanitizer build's leak checker is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:psqlodbcw.so\n"; }

namespace {

using site::sqliteRows;

using site::sourceFile;

using namespace std::chrono_literals;
using tavoksim::DeviceFrameKind;
using tavoksim::ReceivedKind;
using tavoksim::SimController;
using tavoksim::Transport;

using site::controllerAt;
using site::kOk;

// The record text of a card swipe: card, device, time, reader, door,
// direction ... and the record flag last.
std::string swipeText(const std::string& card, const std::string& device, uint32_t flag) {
  return card + "|F1|" + device + "|0|2024-05-06 07:08:09|1|2|1|门A|1|0||x|||" +
         std::to_string(flag);
}

std::set<uint32_t> acknowledgedFlags(const std::vector<tavoksim::Received>& received,
                                     uint8_t command) {
  std::set<uint32_t> flags;
  for (const auto& r : received)
    if (r.kind == ReceivedKind::CommandFrame && r.frame && r.frame->command == command)
      flags.insert(r.frame->recordFlag());
  return flags;
}

TEST(RecordStorage, TheSampleSiteStoresEveryRecordInItsSqliteFile) {
  site::Site s;
  ASSERT_TRUE(s.loaded());
  std::string sample = sourceFile("config/config.ini");
  const std::string portLine = "\nport=50000\n";
  ASSERT_NE(sample.find(portLine), std::string::npos);
  sample.replace(sample.find(portLine), portLine.size(),
                 "\nport=" + std::to_string(s.port()) + "\n");
  s.writeFile("config.ini", sample);
  ASSERT_EQ(s.call(0, ""), kOk);

  SimController udp(controllerAt(s.port(), 0x7F001101, Transport::Udp));
  SimController tcp(controllerAt(s.port(), 0x7F001102, Transport::Tcp));
  ASSERT_TRUE(udp.open());
  ASSERT_TRUE(tcp.open());
  std::set<std::string> sent;
  for (uint32_t i = 1; i <= 5; ++i) {
    const std::string card = "1100000" + std::to_string(i);
    ASSERT_TRUE(udp.sendCardSwipe(swipeText(card, "DEV01", i)));
    sent.insert(card);
  }
  for (uint32_t i = 1; i <= 3; ++i) {  // card reports; the record's own flag 1 saves them
    const std::string card = "2200000" + std::to_string(i);
    ASSERT_TRUE(
        tcp.sendDeviceFrame(DeviceFrameKind::CardRecord, 100 + i, swipeText(card, "DEV02", 1)));
    sent.insert(card);
  }
  ASSERT_TRUE(
      udp.waitFor([](const auto& got) { return acknowledgedFlags(got, 0x4A).size() == 5; }, 10s));
  ASSERT_TRUE(
      tcp.waitFor([](const auto& got) { return acknowledgedFlags(got, 0x44).size() == 3; }, 10s));
  // The first record went alone; the rest wait in the open batch, which
  // the stop stores.
  ASSERT_EQ(s.call(1, ""), kOk);

  const std::vector<std::string> rows =
      sqliteRows(s.folder() + "/data/records.db",
                 "select card_no, log_time, direction, door, length(photo), photo is null from "
                 "records order by id");
  std::set<std::string> stored;
  for (const std::string& row : rows) {
    stored.insert(row.substr(0, row.find('|')));
    EXPECT_EQ(row.substr(row.find('|')), "|2024-05-06 07:08:09|1|2|0|0") << row;
  }
  EXPECT_EQ(rows.size(), sent.size());
  EXPECT_EQ(stored, sent);
}

// A hundred UDP controllers swipe in rounds, each card once; the ones the
// service acknowledged are counted from the 0x4A frames they received.
class SwipingFleet {
 public:
  static constexpr std::size_t kControllers = 100;

  explicit SwipingFleet(int port)
      : fleet_({controllerAt(port, 0x7F002001, Transport::Udp), kControllers}) {}

  bool open() { return fleet_.openAll() == kControllers; }

  static std::string card(std::size_t controller, uint32_t round) {
    char text[32];
    std::snprintf(text, sizeof text, "9%03zu%06u", controller, round);
    return text;
  }

  // Rounds until told to end; a round waits at most a second for its
  // acknowledgements (none come while the service is stopped).
  void run(std::atomic<bool>& stop) {
    std::vector<std::size_t> before(kControllers);
    for (uint32_t round = 1; !stop.load(); ++round) {
      for (std::size_t i = 0; i < kControllers; ++i) {
        before[i] = fleet_.at(i).count(ReceivedKind::CommandFrame);
        fleet_.at(i).sendCardSwipe(swipeText(card(i, round), "D" + std::to_string(i), round));
      }
      const auto deadline = std::chrono::steady_clock::now() + 1s;
      for (std::size_t i = 0; i < kControllers; ++i) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        fleet_.at(i).waitForCount(ReceivedKind::CommandFrame, before[i] + 1, std::max(left, 0ms));
      }
      rounds_ = round;
      std::this_thread::sleep_for(20ms);
    }
  }

  std::set<std::string> acknowledgedCards() {
    std::set<std::string> cards;
    for (std::size_t i = 0; i < kControllers; ++i)
      for (uint32_t flag : acknowledgedFlags(fleet_.at(i).received(), 0x4A))
        cards.insert(card(i, flag));
    return cards;
  }
  uint32_t rounds() const { return rounds_.load(); }

 private:
  tavoksim::SimFleet fleet_;
  std::atomic<uint32_t> rounds_{0};
};

class PostgresOutage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!server_.start(why)) {
      if (PgTestServer::required()) FAIL() << "PostgreSQL test server did not start: " << why;
      GTEST_SKIP() << "PostgreSQL test server unavailable (" << why << ")";
    }
  }

  static site::Config config(const std::string& odbcText) {
    std::string columns;
    std::string markers;
    for (int i = 1; i <= 19; ++i) {
      columns += ", f" + std::to_string(i) + " varchar(64)";
      markers += ", :f" + std::to_string(i) + "<char[64]>";
    }
    return {{"net", {{"thread-cnt", "4"}}},
            {"db",
             {{"dbstr", odbcText},
              {"pool-size", "3"},
              {"login-timeout", "2"},
              {"thread-cnt", "2"},
              {"keep-in-memory", "500"},
              {"create-sqlserver-sql", "create table records(id serial primary key, t varchar(20)" +
                                           columns + ", photo bytea)"},
              {"sqlstr",
               "insert into records(t, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, "
               "f13, f14, f15, f16, f17, f18, f19, photo) values(:t<char[20]>" +
                   markers + ", :p<raw_long>)"}}}};
  }

  // Waits until the table holds every card (or two minutes went by); the
  // stored cards and the number of rows.
  std::set<std::string> storedCards(std::size_t expected, std::size_t& rows) {
    std::set<std::string> cards;
    for (int i = 0; i < 600; ++i) {
      std::istringstream lines(server_.psql("select f6 from records"));
      cards.clear();
      rows = 0;
      for (std::string line; std::getline(lines, line); ++rows) cards.insert(line);
      if (cards.size() >= expected) break;
      std::this_thread::sleep_for(200ms);
    }
    return cards;
  }

  // Swipes for 16 s; the database is away from 2 s to 12 s, and with
  // restartService the service stops at 4 s and starts again at 6 s.
  void swipeThroughAnOutage(bool restartService) {
    site::Site s(config(server_.odbcText()));
    ASSERT_TRUE(s.loaded());
    ASSERT_EQ(s.call(0, ""), kOk);
    SwipingFleet fleet(s.port());
    ASSERT_TRUE(fleet.open());
    std::atomic<bool> stop{false};
    std::thread swiping([&] { fleet.run(stop); });
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(server_.stop("fast"));
    const uint32_t roundsAtOutage = fleet.rounds();
    if (restartService) {
      std::this_thread::sleep_for(2s);
      EXPECT_EQ(s.call(1, ""), kOk);
      EXPECT_TRUE(s.exists("data/records.spool") || s.exists("data/records.spool.inserting"))
          << "what waited went to the spool";
      std::this_thread::sleep_for(2s);
      EXPECT_EQ(s.call(0, ""), kOk);
      std::this_thread::sleep_for(6s);
    } else {
      std::this_thread::sleep_for(10s);
    }
    std::string why;
    ASSERT_TRUE(server_.startServer(why)) << why;
    std::this_thread::sleep_for(4s);
    stop = true;
    swiping.join();
    EXPECT_GT(fleet.rounds(), roundsAtOutage + 10)
        << "the controllers were answered during the outage";

    const std::set<std::string> acknowledged = fleet.acknowledgedCards();
    std::size_t rows = 0;
    const std::set<std::string> stored = storedCards(acknowledged.size(), rows);
    std::vector<std::string> missing;
    for (const std::string& card : acknowledged)
      if (!stored.count(card)) missing.push_back(card);
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << acknowledged.size()
                                 << " acknowledged records are missing, the first "
                                 << missing.front();
    EXPECT_EQ(stored.size(), acknowledged.size()) << "stored but never acknowledged";
    // Twice only when the link broke during the record's own commit.
    EXPECT_LE(rows - stored.size(), 3u * 21u) << rows << " rows";
    RecordProperty("acknowledged", int(acknowledged.size()));
    RecordProperty("stored twice", int(rows - stored.size()));
    EXPECT_EQ(s.call(1, ""), kOk);
    EXPECT_FALSE(s.exists("data/records.spool"));
    EXPECT_FALSE(s.exists("data/records.spool.inserting"));
  }

  PgTestServer server_;
};

TEST_F(PostgresOutage, EveryAcknowledgedRecordIsStoredOnceTheDatabaseIsBack) {
  swipeThroughAnOutage(false);
}

TEST_F(PostgresOutage, AServiceRestartDuringTheOutageStoresTheSpoolAfterwards) {
  swipeThroughAnOutage(true);
}

}  // namespace
