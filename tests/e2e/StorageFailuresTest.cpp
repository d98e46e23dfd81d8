// Records kept through failures of the storage itself, with controllers
// swiping meanwhile: an SQLite file made unwritable and a full file
// system, a PostgreSQL server switched to read-only, a first start while
// the server is down (the table made once it is up), each ending with every
// acknowledged record stored, and so with a lock held longer than the busy
// time-out; a row the table refuses going to the reject file and loaded
// again from it; the URL store with its server away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RecordsTable.h"
#include "SimController.h"
#include "SimSite.h"
#include "SiteFixture.h"
#include "SwipingFleet.h"
#include "support/LoopbackHttpServer.h"
#include "support/PgServerFixture.h"

namespace {

using namespace std::chrono_literals;
using site::kOk;
using site::recordsConfig;
using site::SwipingFleet;
using tavoksim::Transport;

// Most tests here follow one path: a site is started with call(0), a fleet swipes on a second
// thread while the test's own thread breaks the storage, and swipeWhile returns the cards whose
// acknowledgements arrived. expectEveryAcknowledgedStored then polls the store, working again by
// then, until it holds them. The run log is searched as well, since a failure that never reached
// the service would prove nothing. The reject file test instead sends chosen cards from one
// controller and compares exact contents. Folders, permissions and mounts have to be ready before
// call(0), because the service opens its database from there.
const char kSqliteFile[] = "db/records.db";

// f6 holds the card. The multiset keeps repeats, so a record stored twice shows as two entries.
std::multiset<std::string> sqliteCards(const site::Site& s) {
  std::multiset<std::string> cards;
  for (const std::string& row :
       site::sqliteRows(s.folder() + "/" + kSqliteFile, "select f6 from records"))
    cards.insert(row);
  return cards;
}

// Empty text gives no entries, a last line without a newline still counts, and equal lines stay
// separate.
std::multiset<std::string> linesOf(const std::string& text) {
  std::multiset<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

// Waits (two minutes at most) until every acknowledged card is stored, then
// checks that each is, and that nothing unacknowledged is.
void expectEveryAcknowledgedStored(const std::set<std::string>& acknowledged,
                                   const std::function<std::multiset<std::string>()>& stored) {
  std::multiset<std::string> rows;
  std::vector<std::string> missing;
  // 600 rounds of 200 ms make the 120 seconds; the time the queries take comes on top.
  for (int i = 0; i < 600; ++i) {
    rows = stored();
    missing.clear();
    for (const std::string& card : acknowledged)
      if (!rows.count(card)) missing.push_back(card);
    if (missing.empty()) break;
    std::this_thread::sleep_for(200ms);
  }
  // With no acknowledgements nothing could be missing, and the checks below would pass without
  // having tested anything.
  ASSERT_FALSE(acknowledged.empty());
  EXPECT_TRUE(missing.empty()) << missing.size() << " of " << acknowledged.size()
                               << " acknowledged records are missing, the first "
                               << (missing.empty() ? "" : missing.front());
  // Repeats are allowed, so distinct cards are counted. With nothing missing, equal sizes mean
  // equal sets: 200 acknowledged and 203 rows with 3 repeats give 200 distinct cards, and 3 is
  // recorded as stored twice.
  const std::set<std::string> distinct(rows.begin(), rows.end());
  EXPECT_EQ(distinct.size(), acknowledged.size()) << "stored but never acknowledged";
  ::testing::Test::RecordProperty("acknowledged", int(acknowledged.size()));
  ::testing::Test::RecordProperty("stored twice", int(rows.size() - distinct.size()));
}

// Swipes from the fleet while `meanwhile` runs, and a second after it.
std::set<std::string> swipeWhile(SwipingFleet& fleet, const std::function<void()>& meanwhile) {
  std::atomic<bool> stop{false};
  std::thread swiping([&] { fleet.run(stop); });
  meanwhile();
  std::this_thread::sleep_for(1s);
  stop = true;
  // The fleet finishes its current round, including its wait for acknowledgements, before the
  // received frames are read. The join also keeps `stop` alive for as long as the thread uses it.
  swiping.join();
  return fleet.acknowledgedCards();
}

// The test runs at least once, even with a limit of zero. The deadline is looked at between tries,
// so a slow test can overrun it.
bool eventually(const std::function<bool()>& test, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!test()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// The search is case-sensitive, and an empty list of parts gives false. Callers pass alternatives
// because the error's wording depends on which database operation met the failure.
bool mentionsAny(const std::string& log, const std::vector<std::string>& parts) {
  for (const std::string& part : parts)
    if (log.find(part) != std::string::npos) return true;
  return false;
}

// This process's threads made from now on check file permissions even
// under root, as a service user's would be checked.
bool dropPermissionOverride() {
  // Pid 0 means the calling thread. Version 3 of the interface spreads the capabilities over two
  // 32-bit structs, hence the array of two.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  // The current sets are read first so that writing them back changes nothing but the two bits
  // cleared below.
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  // The quotient picks the struct and the remainder the bit: capabilities 1 and 2 are both in
  // data[0], as masks 0x2 and 0x4.
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
    data[cap / 32].effective &= ~(1u << (cap % 32));
  return ::syscall(SYS_capset, &header, data) == 0;
}

TEST(StorageFailures, AnSqliteFileUnwritableForAWhileLosesNoAcknowledgedRecord) {
  // Capabilities belong to a thread and are inherited by the threads it creates, so this has to
  // come before the service starts its own.
  ASSERT_TRUE(dropPermissionOverride());
  site::Site s(recordsConfig("Driver=SQLite3;Database=" + std::string(kSqliteFile), "blob"));
  ASSERT_TRUE(s.loaded());
  const std::string db = s.folder() + "/db";
  // SQLite creates a missing database file but not a missing folder.
  std::filesystem::create_directory(db);
  ASSERT_EQ(s.call(0, ""), kOk);
  SwipingFleet fleet(s.port(), 20, Transport::Tcp);
  ASSERT_TRUE(fleet.open());
  const std::set<std::string> acknowledged = swipeWhile(fleet, [&] {
    // Normal writes come first. Then the folder loses its write permission along with the file,
    // because SQLite creates its journal beside the database.
    std::this_thread::sleep_for(2s);
    ::chmod((db + "/records.db").c_str(), 0444);
    ::chmod(db.c_str(), 0555);
    std::this_thread::sleep_for(6s);
    ::chmod(db.c_str(), 0755);
    ::chmod((db + "/records.db").c_str(), 0644);
    std::this_thread::sleep_for(4s);
  });
  expectEveryAcknowledgedStored(acknowledged, [&] { return sqliteCards(s); });
  // Without this check the test would also pass if the changed permissions had never hindered a
  // write.
  EXPECT_TRUE(mentionsAny(s.runLog(), {"unable to open", "readonly", "I/O"}))
      << "the file was unwritable for a while";
  EXPECT_EQ(s.call(1, ""), kOk);
}

TEST(StorageFailures, ALockHeldLongerThanTheBusyTimeOutLosesNoAcknowledgedRecord) {
  // The time-out is in milliseconds: a write waits 500 ms for a lock that is held for 5 seconds
  // below, so it gives up long before the release.
  site::Site s(recordsConfig("Driver=SQLite3;Database=" + std::string(kSqliteFile) + ";Timeout=500",
                             "blob"));
  ASSERT_TRUE(s.loaded());
  std::filesystem::create_directory(s.folder() + "/db");
  ASSERT_EQ(s.call(0, ""), kOk);
  SwipingFleet fleet(s.port(), 20, Transport::Tcp);
  ASSERT_TRUE(fleet.open());
  const std::string file = s.folder() + "/" + kSqliteFile;
  const std::set<std::string> acknowledged = swipeWhile(fleet, [&] {
    std::this_thread::sleep_for(2s);
    // isolation_level=None stops Python from opening transactions itself, so the explicit begin
    // and commit decide how long the lock lasts. runCommand returns after the script has ended,
    // with the lock released.
    const site::CommandRun held = site::runCommand(
        "python3 -c \"import sqlite3,sys,time\n"
        "c=sqlite3.connect(sys.argv[1],isolation_level=None)\n"
        "c.execute('begin exclusive')\ntime.sleep(5)\nc.execute('commit')\" '" +
        file + "'");
    // If the exclusive lock could not be had, the script ends with an error, and the rest would
    // have run without any lock.
    EXPECT_EQ(held.status, 0) << held.output;
    std::this_thread::sleep_for(3s);
  });
  expectEveryAcknowledgedStored(acknowledged, [&] { return sqliteCards(s); });
  EXPECT_NE(s.runLog().find("database is locked"), std::string::npos)
      << "the lock outlasted the time-out";
  EXPECT_EQ(s.call(1, ""), kOk);
}

// A small file system of the test's own, in a mount namespace of its own.
class SmallFileSystem {
 public:
  bool mount(const std::string& folder, std::string& why) {
    // The namespace applies to the calling thread and to threads it creates later, so mount() has
    // to precede the service's start. Making the mounts private keeps the tmpfs from spreading to
    // the namespace this one was copied from.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
      return (why = "no mount namespace of our own"), false;
    if (::mount("tavok-full", folder.c_str(), "tmpfs", 0, "size=16m") != 0)
      return (why = "cannot mount a tmpfs"), false;
    // Set after both steps succeeded, so the destructor unmounts nothing that was not mounted
    // here.
    folder_ = folder;
    return true;
  }
  ~SmallFileSystem() {
    // A detaching unmount works even while files on it are open, as when a failed assertion leaves
    // the test with the service running.
    if (!folder_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
  }

 private:
  std::string folder_;
};

// Fills the file system the file goes on until it is full.
void fillUp(const std::string& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'x');
  // Whole blocks fill most of the space quickly, until a write fails; the single bytes after them
  // take whatever is left that a block did not fit in.
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

TEST(StorageFailures, AFullFileSystemLosesNoAcknowledgedRecord) {
  site::Site s(recordsConfig("Driver=SQLite3;Database=" + std::string(kSqliteFile), "blob"));
  ASSERT_TRUE(s.loaded());
  const std::string db = s.folder() + "/db";
  std::filesystem::create_directory(db);
  SmallFileSystem small;
  std::string why;
  // Mounted over the folder before the start, so the database is created on the small file system.
  // Without the privilege to mount, the test is skipped.
  if (!small.mount(db, why)) GTEST_SKIP() << why;
  ASSERT_EQ(s.call(0, ""), kOk);
  SwipingFleet fleet(s.port(), 20, Transport::Tcp);
  ASSERT_TRUE(fleet.open());
  const std::set<std::string> acknowledged = swipeWhile(fleet, [&] {
    std::this_thread::sleep_for(1s);
    fillUp(db + "/filler");
    std::this_thread::sleep_for(5s);
    // fillUp has closed the file, so removing it really frees the space; an open descriptor would
    // keep it taken.
    std::filesystem::remove(db + "/filler");
    std::this_thread::sleep_for(3s);
  });
  expectEveryAcknowledgedStored(acknowledged, [&] { return sqliteCards(s); });
  EXPECT_TRUE(mentionsAny(s.runLog(), {"full", "I/O"})) << "the file system was full for a while";
  EXPECT_EQ(s.call(1, ""), kOk);
}

TEST(StorageFailures, ARowTheTableRefusesGoesToTheRejectFileAndLoadsAgainFromIt) {
  site::Site s(recordsConfig("Driver=SQLite3;Database=" + std::string(kSqliteFile), "blob"));
  ASSERT_TRUE(s.loaded());
  std::filesystem::create_directory(s.folder() + "/db");
  ASSERT_EQ(s.call(0, ""), kOk);
  const std::string file = s.folder() + "/" + kSqliteFile;
  // count(*) gives one row even for an empty table, so any result means the table exists, which
  // the index needs.
  ASSERT_TRUE(eventually(
      [&] { return !site::sqliteRows(file, "select count(*) from records").empty(); }, 10s));
  // From here the database refuses a second row with the same card.
  site::sqliteRows(file, "create unique index one_card on records(f6)");
  tavoksim::SimController controller(site::controllerAt(s.port(), 0x7F001201, Transport::Tcp));
  ASSERT_TRUE(controller.open());
  std::set<std::string> cards;
  for (uint32_t i = 1; i <= 30; ++i) {
    const std::string card = SwipingFleet::card(0, i == 20 ? 5 : i);  // the 20th repeats the 5th
    // The flag stays i even for the repeated card, so 30 different flags are acknowledged for 29
    // different cards.
    ASSERT_TRUE(controller.sendCardSwipe(site::swipeText(card, "DEV", i)));
    cards.insert(card);
  }
  ASSERT_TRUE(controller.waitFor(
      [](const auto& got) { return site::acknowledgedFlags(got, 0x4A).size() == 30; }, 20s));
  // The checks that follow do not poll; they rely on the stop having written out what was still
  // waiting.
  ASSERT_EQ(s.call(1, ""), kOk);

  // Exactly 29 rows, each card once: the refusal of one row must not cost the others or store any
  // of them twice.
  EXPECT_EQ(sqliteCards(s), std::multiset<std::string>(cards.begin(), cards.end()));
  const std::string rejected = s.readFile("data/records.rejected");
  EXPECT_EQ(linesOf(rejected).size(), 1u) << rejected;
  EXPECT_NE(rejected.find("UNIQUE"), std::string::npos) << "the database's error beside it";
  EXPECT_NE(s.runLog().find("1 records refused by the database"), std::string::npos);

  // Loaded again while the table still refuses it, it goes back to the
  // reject file; once the index is gone the table takes it.
  const auto reload = [&] {
    // Called while the service is stopped; the renamed file is what the next start loads.
    std::filesystem::rename(s.folder() + "/data/records.rejected",
                            s.folder() + "/data/records.reload");
    ASSERT_EQ(s.call(0, ""), kOk);
  };
  reload();
  // The rename took the old reject file away, so its presence means that the row was refused and
  // written out anew.
  EXPECT_TRUE(eventually([&] { return s.exists("data/records.rejected"); }, 20s));
  ASSERT_EQ(s.call(1, ""), kOk);
  EXPECT_EQ(linesOf(s.readFile("data/records.rejected")).size(), 1u);
  EXPECT_FALSE(s.exists("data/records.reload"));
  EXPECT_EQ(sqliteCards(s).size(), 29u);

  site::sqliteRows(file, "drop index one_card");
  reload();
  EXPECT_TRUE(eventually([&] { return sqliteCards(s).size() == 30; }, 20s));
  EXPECT_EQ(sqliteCards(s).count(SwipingFleet::card(0, 5)), 2u);
  EXPECT_FALSE(s.exists("data/records.reload"));
  EXPECT_FALSE(s.exists("data/records.rejected"));
  const std::string log = s.runLog();
  const std::string line = "1 records restored from the reject file";
  // The first and last positions differ when the line occurs at least twice. If it is absent both
  // are npos, which are equal, so the check fails then too.
  EXPECT_NE(log.find(line), log.rfind(line)) << "one line at each of the two starts";
  EXPECT_EQ(s.call(1, ""), kOk);
}

class PostgresStorage : public PgServerFixture {
 protected:
  site::Config config() { return recordsConfig(server_.odbcText(), "bytea"); }

  std::multiset<std::string> storedCards() {
    return linesOf(server_.psql("select f6 from records"));
  }

  // "alter system" only writes the setting down; the reload makes the running server apply it,
  // also to sessions already open, from their next transaction.
  void setReadOnly(bool on) {
    int rc = 0;
    server_.psql(
        std::string("alter system set default_transaction_read_only = ") + (on ? "on" : "off"),
        &rc);
    EXPECT_EQ(rc, 0);
    server_.psql("select pg_reload_conf()", &rc);
    EXPECT_EQ(rc, 0);
  }
};

TEST_F(PostgresStorage, AServerSwitchedToReadOnlyAndBackLosesNoAcknowledgedRecord) {
  site::Site s(config());
  ASSERT_TRUE(s.loaded());
  ASSERT_EQ(s.call(0, ""), kOk);
  SwipingFleet fleet(s.port(), 20, Transport::Tcp);
  ASSERT_TRUE(fleet.open());
  const std::set<std::string> acknowledged = swipeWhile(fleet, [&] {
    std::this_thread::sleep_for(2s);
    setReadOnly(true);
    std::this_thread::sleep_for(6s);
    setReadOnly(false);
    std::this_thread::sleep_for(4s);
  });
  expectEveryAcknowledgedStored(acknowledged, [&] { return storedCards(); });
  // 25006 is PostgreSQL's SQLSTATE for a write attempted in a read-only transaction.
  EXPECT_NE(s.runLog().find("25006"), std::string::npos) << "the server refused writes a while";
  EXPECT_EQ(s.call(1, ""), kOk);
}

// The first start while the server is down, a stop and a start while it is
// still down, then the server: the table is made and every record stored;
// the log counts what the spool held.
TEST_F(PostgresStorage, AFirstStartWhileTheServerIsDownMakesTheTableOnceItIsUp) {
  // The fixture's server is stopped before the site exists, so the service's first start finds no
  // database to make its table in.
  ASSERT_TRUE(server_.stop("fast"));
  site::Site s(config());
  ASSERT_TRUE(s.loaded());
  ASSERT_EQ(s.call(0, ""), kOk);
  SwipingFleet fleet(s.port(), 10);
  ASSERT_TRUE(fleet.open());
  const std::set<std::string> acknowledged =
      swipeWhile(fleet, [] { std::this_thread::sleep_for(3s); });
  ASSERT_EQ(s.call(1, ""), kOk);
  const std::string count = std::to_string(acknowledged.size());
  // The leading space keeps a longer number from matching: " 12 records" is not found in "112
  // records".
  EXPECT_NE(s.runLog().find(" " + count + " records spooled"), std::string::npos)
      << "every acknowledged record waits in the spool";
  // This second start, with the server still down, shows that the records survive a restart in the
  // spool alone.
  ASSERT_EQ(s.call(0, ""), kOk);
  EXPECT_TRUE(eventually(
      [&] {
        return s.runLog().find(" " + count + " records restored from the spool") !=
               std::string::npos;
      },
      10s));

  std::string why;
  ASSERT_TRUE(server_.startServer(why)) << why;
  expectEveryAcknowledgedStored(acknowledged, [&] { return storedCards(); });
  EXPECT_EQ(s.call(1, ""), kOk);
  // The last stop has nothing left to spool, as everything went into the table.
  EXPECT_NE(s.runLog().find(" 0 records spooled"), std::string::npos);
}

TEST(UrlStore, WhatTheServerDidNotTakeIsUploadedOnceItIsBack) {
  // An HTTP client that honours these variables would send the uploads to a proxy instead of the
  // local server.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
  // The port is picked now because the URL goes into the configuration before anything listens
  // there.
  const int port = testsupport::freePort();
  site::Site s(
      {{"common",
        {{"save-type", "2"},
         {"save-rec-url", "http://127.0.0.1:" + std::to_string(port) + "/rec?card=%s&time=%s"}}},
       {"db", {{"thread-cnt", "2"}, {"keep-in-memory", "100"}}}});
  ASSERT_TRUE(s.loaded());
  ASSERT_EQ(s.call(0, ""), kOk);
  SwipingFleet fleet(s.port(), 10);
  ASSERT_TRUE(fleet.open());
  // Declared outside the lambda so that the server still takes uploads while the comparison polls.
  std::unique_ptr<testhttp::Server> server;
  // Set by the test's thread and read by the handler while requests come in, hence atomic.
  std::atomic<bool> answering{false};
  std::mutex mutex;
  std::multiset<std::string> taken;  // the cards answered with success
  const std::set<std::string> acknowledged = swipeWhile(fleet, [&] {
    std::this_thread::sleep_for(2s);  // nobody listens
    server = std::make_unique<testhttp::Server>(
        [&](const testhttp::Request& request) {
          // A card answered with 503 is not counted as taken, so it has to be uploaded again to
          // pass.
          if (!answering) return testhttp::ok("busy", 503);
          std::lock_guard<std::mutex> lock(mutex);
          // "/rec?card=" is 10 characters long. In "/rec?card=9000000001&time=..." the '&' is at
          // 20, so 10 characters from position 10 give the card 9000000001.
          taken.insert(request.path.substr(10, request.path.find('&') - 10));
          return testhttp::ok("ok");
        },
        port);
    std::this_thread::sleep_for(2s);  // not answered with success
    answering = true;
    std::this_thread::sleep_for(2s);
  });
  expectEveryAcknowledgedStored(acknowledged, [&] {
    // Uploads may still be arriving, so the copy is made under the handler's lock.
    std::lock_guard<std::mutex> lock(mutex);
    return taken;
  });
  EXPECT_EQ(s.call(1, ""), kOk);
}

}  // namespace
