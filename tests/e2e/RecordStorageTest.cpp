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

#include "RecordsTable.h"
#include "SimController.h"
#include "SimFleet.h"
#include "SimSite.h"
#include "SiteFixture.h"
#include "SwipingFleet.h"
#include "support/PgServerFixture.h"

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

using site::acknowledgedFlags;
using site::swipeText;
using site::SwipingFleet;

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

class PostgresOutage : public PgServerFixture {
 protected:
  static site::Config config(const std::string& odbcText) {
    return site::recordsConfig(odbcText, "bytea");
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
};

TEST_F(PostgresOutage, EveryAcknowledgedRecordIsStoredOnceTheDatabaseIsBack) {
  swipeThroughAnOutage(false);
}

TEST_F(PostgresOutage, AServiceRestartDuringTheOutageStoresTheSpoolAfterwards) {
  swipeThroughAnOutage(true);
}

}  // namespace
