// The keeper of records the database could not take, with a store of the
// test's own that the test makes reachable or not, and the spool file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/storage/RecordKeeper.h"
#include "service/storage/RecordSpool.h"
#include "support/LoopbackFixtures.h"
#include "support/TempFolder.h"

using namespace tavok;
using namespace std::chrono_literals;

namespace {

// Runs a RecordKeeper against a fake database and a spool file in a temporary folder. The tests
// hand batches to the keeper, whose own thread stores them through FakeDatabase::store; they then
// wait until it is idle, or stop it, before they compare the stored cards. Reachability and the
// one-time cut are switched from the test's thread, so the fake guards its state with a mutex. The
// last test covers the spool's encoding and reader without a keeper.
std::vector<MsgRecord> records(const std::string& prefix, int n) {
  std::vector<MsgRecord> out;
  for (int i = 0; i < n; ++i) {
    MsgRecord r;
    r.cardNo = prefix + std::to_string(i);
    out.push_back(r);
  }
  return out;
}

// Goes through records(), so expected names and handed-over names share one numbering.
std::vector<std::string> cardsOf(const std::string& prefix, int n) {
  std::vector<std::string> out;
  for (const MsgRecord& r : records(prefix, n)) out.push_back(r.cardNo);
  return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A database the test switches on and off. With cutAfter set, a store
// takes that many records and then loses the link, once.
class FakeDatabase {
 public:
  StoreOutcome store(std::vector<MsgRecord>& batch) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls_;
    if (!reachable_) return StoreOutcome::unreachable;
    sizes_.push_back(batch.size());
    std::size_t n = batch.size();
    if (cutAfter_ >= 0) n = std::min(n, std::size_t(cutAfter_));
    for (std::size_t i = 0; i < n; ++i) stored_.push_back(batch[i].cardNo);
    batch.erase(batch.begin(), batch.begin() + std::ptrdiff_t(n));
    if (cutAfter_ >= 0) {
      cutAfter_ = -1;
      reachable_ = !downAfterCut_;
      return StoreOutcome::unreachable;
    }
    return StoreOutcome::done;
  }
  RecordKeeper::Store function() {
    return [this](std::vector<MsgRecord>& batch) { return store(batch); };
  }
  void setReachable(bool reachable) {
    std::lock_guard<std::mutex> lock(mutex_);
    reachable_ = reachable;
  }
  // With staysDown the database is away after the cut until setReachable.
  void cutOnceAfter(int n, bool staysDown = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    cutAfter_ = n;
    downAfterCut_ = staysDown;
  }
  std::vector<std::string> stored() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stored_;
  }
  // The size of each batch given to the reachable database.
  std::vector<std::size_t> batchSizes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sizes_;
  }
  int calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  bool reachable_ = true;
  int cutAfter_ = -1;
  bool downAfterCut_ = false;
  int calls_ = 0;
  std::vector<std::string> stored_;
  std::vector<std::size_t> sizes_;
};

class RecordKeeperTest : public ::testing::Test {
 protected:
  // The pauses are a few milliseconds so that retries come quickly, and the default bound of 100
  // leaves small batches in memory. The chunk of 4 makes a spool of 10 records take more than one
  // store call.
  RecordKeeper::Options options(std::size_t inMemory = 100) {
    RecordKeeper::Options o;
    o.spoolPath = folder_.file("records.spool");
    o.inMemory = inMemory;
    o.firstPause = 5ms;
    o.longestPause = 20ms;
    o.spoolChunk = 4;
    return o;
  }
  bool waitIdle(RecordKeeper& keeper) {
    return loopback::waitFor([&] { return keeper.idle(); });
  }
  // The spool may lie under either name, so false means that neither file is left.
  bool spoolExists() const {
    return std::filesystem::exists(folder_.file("records.spool")) ||
           std::filesystem::exists(folder_.file("records.spool.inserting"));
  }

  TempFolder folder_;
  FakeDatabase database_;
};

TEST_F(RecordKeeperTest, KeptRecordsAreStoredWhenTheDatabaseIsBackTheSpoolFirst) {
  RecordKeeper keeper;
  database_.setReachable(false);
  keeper.start(database_.function(), options(5), nullptr);
  // An empty keeper becomes idle even while the database is away. Waiting here puts the start
  // behind us before the first batch is kept.
  ASSERT_TRUE(waitIdle(keeper));
  auto a = records("a", 3);
  auto b = records("b", 3);
  auto c = records("c", 1);
  loopback::CapturedLog log;
  keeper.keep(a);                        // in memory
  // 3 + 3 would be 6 records, over the bound of 5, so b goes to the file as a whole.
  keeper.keep(b);                        // beyond the bound of 5: the spool
  EXPECT_TRUE(keeper.keepIfHolding(c));  // joins the kept ones, in memory
  EXPECT_TRUE(a.empty() && b.empty() && c.empty());
  // The three of a and the one of c; b is counted by the spool alone.
  EXPECT_EQ(keeper.inMemory(), 4u);
  EXPECT_TRUE(keeper.spoolWaiting());
  ASSERT_TRUE(loopback::waitFor([&] { return database_.calls() >= 3; })) << "it keeps retrying";

  database_.setReachable(true);
  ASSERT_TRUE(waitIdle(keeper));
  // The spooled b comes before a, although a was kept first.
  EXPECT_EQ(database_.stored(), cardsOf("b", 3) + cardsOf("a", 3) + cardsOf("c", 1));
  EXPECT_FALSE(spoolExists());
  auto d = records("d", 1);
  EXPECT_FALSE(keeper.keepIfHolding(d)) << "nothing kept: the batch is stored by its worker";
  // One line for the outage, although at least three store calls failed.
  EXPECT_EQ(log.count("记录数据库不可用，记录暂存"), 1);
  EXPECT_EQ(log.count("记录数据库已恢复"), 1);
  keeper.stop();
}

TEST_F(RecordKeeperTest, AStopSpoolsWhatWaitsAndTheNextStartStoresIt) {
  {
    RecordKeeper keeper;
    database_.setReachable(false);
    keeper.start(database_.function(), options(), nullptr);
    auto a = records("a", 2);
    auto b = records("b", 2);
    keeper.keep(a);
    keeper.keep(b);
    // One failed call first, so that the stop meets a database known to be away.
    ASSERT_TRUE(loopback::waitFor([&] { return database_.calls() >= 1; }));
    keeper.stop();
    EXPECT_EQ(keeper.inMemory(), 0u);
    EXPECT_TRUE(spoolExists());
  }
  database_.setReachable(true);
  RecordKeeper keeper;
  keeper.start(database_.function(), options(), nullptr);
  ASSERT_TRUE(waitIdle(keeper));
  EXPECT_EQ(database_.stored(), cardsOf("a", 2) + cardsOf("b", 2));
  EXPECT_FALSE(spoolExists());
  keeper.stop();
}

TEST_F(RecordKeeperTest, ALinkLostMidSpoolKeepsExactlyTheRecordsNotStored) {
  // The file is written before the keeper exists, so its start has to find it.
  ASSERT_TRUE(appendToSpool(folder_.file("records.spool"), records("s", 10)));
  database_.cutOnceAfter(2);  // the first chunk of 4: two stored, then the link breaks
  RecordKeeper keeper;
  keeper.start(database_.function(), options(), nullptr);
  ASSERT_TRUE(waitIdle(keeper));
  // Sending the broken chunk again from its beginning would show s0 and s1 twice.
  EXPECT_EQ(database_.stored(), cardsOf("s", 10)) << "each once, in order";
  EXPECT_FALSE(spoolExists());
  keeper.stop();
}

// The spool file rewritten after a partial store holds exactly the records
// not stored, whether the rewrite waits for the disk or not.
TEST_F(RecordKeeperTest, ALinkLostMidSpoolLeavesTheRestInTheSpoolSyncedOrNot) {
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "synced" : "not synced");
    FakeDatabase database;
    RecordKeeper::Options o = options();
    o.syncSpool = sync;
    ASSERT_TRUE(appendToSpool(o.spoolPath, records("s", 10)));
    database.cutOnceAfter(2, true);  // two of the first chunk stored, then the database is away
    {
      RecordKeeper keeper;
      keeper.start(database.function(), o, nullptr);
      ASSERT_TRUE(loopback::waitFor([&] { return database.calls() >= 2; }));
      keeper.stop();
    }
    std::vector<std::string> spooled;
    SpoolReader reader(o.spoolPath + ".inserting");
    for (MsgRecord r; reader.next(r);) spooled.push_back(r.cardNo);
    const std::vector<std::string> all = cardsOf("s", 10);
    EXPECT_EQ(spooled, std::vector<std::string>(all.begin() + 2, all.end()));
    EXPECT_FALSE(std::filesystem::exists(o.spoolPath + ".inserting.new"));

    database.setReachable(true);
    RecordKeeper keeper;
    keeper.start(database.function(), o, nullptr);
    ASSERT_TRUE(waitIdle(keeper));
    EXPECT_EQ(database.stored(), all) << "each once, in order";
    EXPECT_FALSE(spoolExists());
    keeper.stop();
  }
}

TEST_F(RecordKeeperTest, UntilTheStartStepIsDoneBatchesAreKeptAndAStopStillStoresThem) {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  RecordKeeper keeper;
  keeper.start(database_.function(), options(), [&] {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return open; });
    return true;
  });
  auto a = records("a", 3);
  EXPECT_TRUE(keeper.keepIfHolding(a)) << "the tables may not exist yet";
  std::thread release([&] {
    std::this_thread::sleep_for(50ms);
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  });
  keeper.stop();  // comes before the start step ends; the database answers
  release.join();
  EXPECT_EQ(database_.stored(), cardsOf("a", 3));
  EXPECT_FALSE(spoolExists());
}

TEST_F(RecordKeeperTest, AStopWhileTheDatabaseIsAwaySpoolsAtOnce) {
  RecordKeeper::Options o = options();
  // With the usual 5 ms a second try could slip in before the stop, and the count of one call
  // would not hold.
  o.firstPause = 10s;  // the stop ends the pause
  RecordKeeper keeper;
  database_.setReachable(false);
  keeper.start(database_.function(), o, nullptr);
  auto a = records("a", 2);
  keeper.keep(a);
  ASSERT_TRUE(loopback::waitFor([&] { return database_.calls() >= 1; }));
  const auto before = std::chrono::steady_clock::now();
  keeper.stop();
  // A stop that slept through the pause would take nearly 10 s.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_EQ(database_.calls(), 1) << "no last try against a database that did not answer";
  EXPECT_TRUE(spoolExists());
}

TEST_F(RecordKeeperTest, KeptBatchesAreStoredTogetherUpToAChunkAndAFailedStartStepRunsAgain) {
  std::atomic<int> startSteps{0};
  RecordKeeper keeper;
  database_.setReachable(false);
  keeper.start(database_.function(), options(), [&] { return ++startSteps >= 3; });
  for (int i = 0; i < 3; ++i) {
    auto single = records("s" + std::to_string(i), 1);
    keeper.keep(single);
  }
  ASSERT_TRUE(loopback::waitFor([&] { return startSteps >= 3; })) << "until it succeeds";
  database_.setReachable(true);
  ASSERT_TRUE(waitIdle(keeper));
  EXPECT_EQ(database_.batchSizes(), std::vector<std::size_t>{3})
      << "three batches of one, together";
  EXPECT_EQ(database_.stored(), cardsOf("s0", 1) + cardsOf("s1", 1) + cardsOf("s2", 1));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(startSteps, 3) << "not after it succeeded";
  keeper.stop();
}

TEST(RecordSpool, EveryFieldComesBackAndATornLastEntryIsLeftUnread) {
  TempFolder folder;
  MsgRecord full;
  full.valid = false;
  // The top bit is set, so a detour through a signed 32-bit number would not go unnoticed.
  full.recordFlag = 0xFEDCBA98;
  full.time = RecordTime{2024, 5, 6, 7, 8, 9, 123, 3};
  full.timeText = "2024-05-06 07:08:09";
  full.name = "张三";
  full.cardNo = "110101199001011234";
  // The explicit length of 5 keeps the zero byte and what follows it; the separator-like
  // characters must come back too.
  full.remark = std::string("a\0b|\n", 5);
  full.ctrl.logTime = "t";
  full.ctrl.hexCard = "00AB";
  full.ctrl.userField9 = "9";
  std::string body = encodeSpoolRecord(full);
  MsgRecord back;
  ASSERT_TRUE(decodeSpoolRecord(body, back));
  EXPECT_EQ(back, full);
  // A body one byte short and a body one byte long are both refused, so an entry must be used up
  // exactly.
  EXPECT_FALSE(decodeSpoolRecord(body.substr(0, body.size() - 1), back));
  EXPECT_FALSE(decodeSpoolRecord(body + "x", back));

  const std::string path = folder.file("records.spool");
  ASSERT_TRUE(appendToSpool(path, {full, full, full}));
  // Cuts into the third entry and leaves the two before it whole.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 3);
  loopback::CapturedLog log;
  SpoolReader reader(path);
  int n = 0;
  MsgRecord r;
  while (reader.next(r)) ++n;
  EXPECT_EQ(n, 2);
  EXPECT_EQ(log.count("无法读取的部分"), 1);
}

}  // namespace
