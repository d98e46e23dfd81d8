#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Threads.h"
#include "support/DbSite.h"
#include "support/LoopbackFixtures.h"
#include "utility/config/ConfigDescramble.h"
#include "utility/db/ConnectionPool.h"
#include "utility/text/HexText.h"

using namespace tavok;
using namespace std::chrono_literals;

namespace {

// A connection whose end of work answers what the test set.
class FakeConnection : public DbConnection {
 public:
  // The counter belongs to the connector and outlives the connection; it tells the tests how many
  // are still logged on.
  explicit FakeConnection(std::atomic<int>& alive) : alive_(alive) { ++alive_; }
  ~FakeConnection() override { --alive_; }
  DbStatus commit() override { return commitResult; }
  DbStatus rollback() override { return rollbackResult; }
  bool driverReportsDead() override { return dead; }

  // Set through fake() after borrowing. The tests leave them alone when the end of work should
  // succeed.
  DbStatus commitResult;
  DbStatus rollbackResult;
  bool dead = false;

 private:
  std::atomic<int>& alive_;
};

// Logs on every time, except the log-on numbered failAt (1-based).
class FakeConnector : public DbConnector {
 public:
  // The text is recorded before the failure check, so refused log-ons count too. Returning null
  // with a filled status is how the pool learns of the refusal.
  std::unique_ptr<DbConnection> logOn(const DbLogOn& request, DbStatus& status) override {
    std::lock_guard<std::mutex> lock(mutex_);
    texts.push_back(request.connectionText);
    if (int(texts.size()) == failAt) {
      status = DbStatus::failure("08001", "server refused the log-on");
      return nullptr;
    }
    return std::make_unique<FakeConnection>(alive);
  }
  int logOns() {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(texts.size());
  }

  std::vector<std::string> texts;
  // 0 means that no log-on fails, as the count is at least 1 when compared.
  int failAt = 0;
  std::atomic<int> alive{0};

 private:
  std::mutex mutex_;
};

// The cast is valid because each connection in these tests comes from FakeConnector.
FakeConnection* fake(DbConnection* connection) { return static_cast<FakeConnection*>(connection); }

// The extra text follows on a new line, so it can add a whole further section such as [db1].
std::string config(const std::string& db, const std::string& more = "") {
  return "[db]\n" + db + "\n" + more;
}

// The inverse of the configuration descrambler.
std::string scramble(const std::string& plain) {
  // Uses the key currently in effect, the one the pool's settings are descrambled with.
  const DescrambleKey& key = descrambleKey();
  std::string bytes;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    auto shift = static_cast<uint8_t>((i % 256 + key.offset) * key.factor);
    bytes.push_back(static_cast<char>(static_cast<uint8_t>(
        static_cast<uint8_t>(~static_cast<uint8_t>(plain[i])) + shift + key.constant)));
  }
  return bytesToHexLower(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// One configuration and what building the given index from it must lead to. logOns includes the
// refused one, so it can be larger than connections.
struct BuildCase {
  const char* name;
  std::string config;
  int index;
  int failAt;
  std::size_t connections;
  int logOns;
  int errorLines;
  std::string text;  // what the connector receives
};

TEST(ConnectionPool, BuildsEachIndexFromItsSettings) {
  const std::string longText = "Driver=X;Database=" + std::string(600, 'd');
  // Index 2 takes its own section, and index 4, which has none, falls back to [db]. Building stops
  // at the first refusal: if the second of three fails, there were 2 log-ons, 1 connection is kept
  // and 1 error line is written. The 600-character text guards against cutting long values.
  const std::vector<BuildCase> cases = {
      {"[db2] before [db]", config("pool-size=2\ndbstr=A", "[db2]\npool-size=1\ndbstr=B\n"), 2, 0,
       1, 1, 0, "B"},
      {"[db] for an index without a section", config("pool-size=2\ndbstr=A"), 4, 0, 2, 2, 0, "A"},
      {"second of three fails", config("pool-size=3\ndbstr=A"), 0, 2, 1, 2, 1, "A"},
      {"first fails", config("pool-size=3\ndbstr=A"), 0, 1, 0, 1, 1, "A"},
      {"at sign unchanged", config("pool-size=1\ndbstr=UID=u;PWD=p@ss"), 0, 0, 1, 1, 0,
       "UID=u;PWD=p@ss"},
      {"escaped at sign unchanged", config("pool-size=1\ndbstr=UID=u;PWD=p\\@ss"), 0, 0, 1, 1, 0,
       "UID=u;PWD=p\\@ss"},
      {"600-byte text whole", config("pool-size=1\ndbstr=" + longText), 0, 0, 1, 1, 0, longText},
      {"scrambled text replaces the plain one",
       config("pool-size=1\ndbstr=plain\ndbstr-crypt=" + scramble("Driver=Y;PWD=s3cret")), 0, 0, 1,
       1, 0, "Driver=Y;PWD=s3cret"},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    DbSite site(c.config);
    loopback::CapturedLog log;
    FakeConnector connector;
    connector.failAt = c.failAt;
    ConnectionPool pool(connector);
    DbConnection* taken = pool.getConnection(c.index, "t.cpp", 1);
    EXPECT_EQ(taken != nullptr, c.connections > 0);
    EXPECT_EQ(pool.connectionCount(c.index), c.connections);
    EXPECT_EQ(connector.logOns(), c.logOns);
    ASSERT_FALSE(connector.texts.empty());
    EXPECT_EQ(connector.texts[0], c.text);
    EXPECT_EQ(log.count("错误："), c.errorLines);
    // taken is null in the case where the first log-on fails; release() accepts that.
    pool.release(taken, true, c.index);
  }
}

TEST(ConnectionPool, ASizeOfNoneMakesNothingAndIsReadAgain) {
  for (const char* size : {"0", "-1"}) {
    SCOPED_TRACE(size);
    DbSite site(config(std::string("dbstr=A\npool-size=") + size));
    loopback::CapturedLog log;
    FakeConnector connector;
    ConnectionPool pool(connector);
    EXPECT_EQ(pool.getConnection(0, "t.cpp", 1), nullptr);
    EXPECT_EQ(connector.logOns(), 0);
    EXPECT_EQ(log.count("错误："), 0);
    // The first request built nothing, so the next one has to look at the configuration again and
    // find the new size.
    site.writeConfig(config("dbstr=A\npool-size=1"));
    EXPECT_NE(pool.getConnection(0, "t.cpp", 1), nullptr);
  }
}

TEST(ConnectionPool, OneConnectionServesEveryRequestAfterAPartialBuild) {
  DbSite site(config("dbstr=A\npool-size=3"));
  FakeConnector connector;
  // One of three connections gets made. The pool then works with that one and doesn't try for the
  // missing two.
  connector.failAt = 2;
  ConnectionPool pool(connector);
  DbConnection* first = pool.getConnection(0, "t.cpp", 1);
  ASSERT_NE(first, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(pool.release(first, true, 0).ok);
    EXPECT_EQ(pool.getConnection(0, "t.cpp", 2), first);
  }
  pool.release(first, true, 0);
  EXPECT_EQ(connector.logOns(), 2);  // built once
}

TEST(ConnectionPool, ALongWaitWritesOneLeakReportNamingTheHolder) {
  DbSite site(config("dbstr=A\npool-size=1", "[db1]\npool-size=1\n"));
  loopback::CapturedLog log;
  FakeConnector connector;
  // The second argument sets how long a request waits before the leak report, short here to keep
  // the test quick.
  ConnectionPool pool(connector, 200ms);

  // taken hands the borrowed connection to the main thread; letGo tells the holder when to give it
  // back.
  std::promise<DbConnection*> taken;
  std::promise<void> letGo;
  std::atomic<int32_t> holderId{0};
  std::thread holder([&] {
    // Stored before the promise is fulfilled, so the main thread can rely on it after get().
    holderId = platform::threadId();
    DbConnection* connection = pool.getConnection(0, "x.cpp", 42);
    taken.set_value(connection);
    letGo.get_future().wait();
    pool.release(connection, true, 0);
  });
  DbConnection* held = taken.get_future().get();
  ASSERT_NE(held, nullptr);

  std::atomic<bool> served{false};
  // Asks for the single connection while it is out, so it has to wait past the 200 ms and set off
  // the report.
  std::thread waiter([&] {
    DbConnection* connection = pool.getConnection(0, "y.cpp", 7);
    served = connection == held;
    pool.release(connection, true, 0);
  });
  ASSERT_TRUE(loopback::waitFor([&] { return log.count("可能有连接未释放") == 1; }));
  EXPECT_FALSE(served.load());  // the waiting goes on after the report
  char line[160];
  // The report must name the index, the connection, the borrowing thread and the place given to
  // getConnection(). The id is printed unsigned.
  std::snprintf(line, sizeof line, "db=0, conn=%p, thread=%u, file=x.cpp, line=42\n",
                static_cast<void*>(held), static_cast<uint32_t>(holderId.load()));
  EXPECT_EQ(log.count(line), 1) << log.text();
  letGo.set_value();
  holder.join();
  waiter.join();
  EXPECT_TRUE(served.load());

  // A second long wait, on another index, reports nothing more.
  DbConnection* other = pool.getConnection(1, "z.cpp", 3);
  ASSERT_NE(other, nullptr);
  std::thread secondWaiter([&] { pool.release(pool.getConnection(1, "z.cpp", 4), true, 1); });
  // Three times the report delay, long enough for a second report to appear if there were one.
  std::this_thread::sleep_for(600ms);
  pool.release(other, true, 1);
  secondWaiter.join();
  EXPECT_EQ(log.count("可能有连接未释放"), 1);
}

TEST(ConnectionPool, AFailedCommitIsRolledBackAndTheConnectionStaysInThePool) {
  DbSite site(config("dbstr=A\npool-size=1"));
  FakeConnector connector;
  ConnectionPool pool(connector);
  DbConnection* connection = pool.getConnection(0, "t.cpp", 1);
  ASSERT_NE(connection, nullptr);
  // This failure is not about the link and the rollback after it succeeds, so the connection
  // remains usable.
  fake(connection)->commitResult = DbStatus::failure("40001", "serialization failure");
  DbStatus end = pool.release(connection, true, 0);
  EXPECT_FALSE(end.ok);
  // The caller gets the error of the commit, not the success of the rollback that followed.
  EXPECT_EQ(end.sqlState, "40001");
  // The same pointer and a single log-on prove that the connection was kept and not replaced.
  EXPECT_EQ(pool.getConnection(0, "t.cpp", 2), connection);
  EXPECT_EQ(connector.logOns(), 1);
}

TEST(ConnectionPool, AConnectionThatCannotEndItsWorkIsDroppedAndRebuilt) {
  struct EndCase {
    const char* name;
    bool commit;
    DbStatus commitResult;
    DbStatus rollbackResult;
    bool dead;
  };
  // Each case makes the connection unusable in another way. A lost link at commit (08S01) is
  // enough even though the rollback succeeds, and in the last case both calls succeed but the
  // driver reports the session dead.
  const EndCase cases[] = {
      {"commit and rollback fail", true, DbStatus::failure("HY000", "commit failed"),
       DbStatus::failure("HY000", "rollback failed"), false},
      {"rollback fails", false, DbStatus::success(), DbStatus::failure("HY000", "rollback failed"),
       false},
      {"link lost at commit", true, DbStatus::failure("08S01", "communication link failure"),
       DbStatus::success(), false},
      {"session ended by the server", false, DbStatus::success(), DbStatus::success(), true},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    DbSite site(config("dbstr=A\npool-size=1"));
    FakeConnector connector;
    ConnectionPool pool(connector);
    DbConnection* connection = pool.getConnection(0, "t.cpp", 1);
    ASSERT_NE(connection, nullptr);
    fake(connection)->commitResult = c.commitResult;
    fake(connection)->rollbackResult = c.rollbackResult;
    fake(connection)->dead = c.dead;
    // A dropped connection isn't always an error for the caller: with a dead session the release
    // still reports success.
    EXPECT_EQ(pool.release(connection, c.commit, 0).ok, c.commitResult.ok && c.rollbackResult.ok);
    EXPECT_EQ(connector.alive.load(), 0);  // logged off
    // Asked on another thread, so that waiting for the dropped connection to come back would be
    // caught by the time limit.
    auto next = std::async(std::launch::async, [&] { return pool.getConnection(0, "t.cpp", 2); });
    ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
    DbConnection* rebuilt = next.get();
    EXPECT_NE(rebuilt, nullptr);
    // One log-on for the first build and one for the rebuild.
    EXPECT_EQ(connector.logOns(), 2);
    pool.release(rebuilt, true, 0);
  }
}

TEST(ConnectionPool, ALostLinkDropsTheFreeConnectionsAndBorrowedOnesOnReturn) {
  DbSite site(config("dbstr=A\npool-size=3"));
  FakeConnector connector;
  ConnectionPool pool(connector);
  DbConnection* a = pool.getConnection(0, "t.cpp", 1);
  DbConnection* b = pool.getConnection(0, "t.cpp", 2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  a->note(DbStatus::failure("08006", "connection failure"));  // as a statement reports it
  // The rollback itself succeeds, so the result is ok; it is the noted 08006 that condemns the
  // link.
  EXPECT_TRUE(pool.release(a, false, 0).ok);
  // Of the three, a is dropped on return and the free one goes with it. The pool can't take b
  // while it is borrowed.
  EXPECT_EQ(pool.connectionCount(0), 1u);  // only the borrowed b is left
  EXPECT_TRUE(pool.release(b, true, 0).ok);
  // b reported no error of its own, but it dates from before the link was lost and is dropped as
  // it comes back.
  EXPECT_EQ(pool.connectionCount(0), 0u);
  DbConnection* fresh = pool.getConnection(0, "t.cpp", 3);
  EXPECT_NE(fresh, nullptr);
  EXPECT_EQ(pool.connectionCount(0), 3u);
  // Three log-ons for the first build and three for the complete rebuild.
  EXPECT_EQ(connector.logOns(), 6);
  pool.release(fresh, true, 0);
}

TEST(ConnectionPool, CloseWaitsForABorrowedConnection) {
  DbSite site(config("dbstr=A\npool-size=2"));
  FakeConnector connector;
  ConnectionPool pool(connector);
  DbConnection* borrowed = pool.getConnection(0, "t.cpp", 1);
  ASSERT_NE(borrowed, nullptr);
  // Runs on its own thread because close() blocks until the borrowed connection is back.
  auto closing = std::async(std::launch::async, [&] { pool.close(0); });
  EXPECT_EQ(closing.wait_for(300ms), std::future_status::timeout);
  // The free connection is still logged on too, so nothing is logged off while the close is
  // waiting.
  EXPECT_EQ(connector.alive.load(), 2);
  pool.release(borrowed, true, 0);
  ASSERT_EQ(closing.wait_for(10s), std::future_status::ready);
  // Returning the borrowed connection lets the close finish, with both logged off.
  EXPECT_EQ(connector.alive.load(), 0);
  EXPECT_EQ(pool.connectionCount(0), 0u);
  EXPECT_TRUE(pool.allRetired(0));
}

TEST(ConnectionPool, ARequestWhenEveryConnectionIsRetiredGetsNone) {
  DbSite site(config("dbstr=A\npool-size=2"));
  FakeConnector connector;
  ConnectionPool pool(connector);
  DbConnection* first = pool.getConnection(0, "t.cpp", 1);
  // With a size of 2 this one is served at once; a third must wait.
  auto second = std::async(std::launch::async, [&] { return pool.getConnection(0, "t.cpp", 2); });
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  DbConnection* other = second.get();
  // A third request waits; retiring both (as a close does) ends its wait.
  auto third = std::async(std::launch::async, [&] { return pool.getConnection(0, "t.cpp", 3); });
  EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout);
  // retire() takes the place of release() here: the connection is handed back but not offered to
  // others.
  pool.retire(first, 0);
  // One of two is retired, so the third request still has something to wait for.
  EXPECT_FALSE(pool.allRetired(0));
  pool.retire(other, 0);
  EXPECT_TRUE(pool.allRetired(0));
  ASSERT_EQ(third.wait_for(10s), std::future_status::ready);
  // The waiting request ends with null, because no connection can come free any more.
  EXPECT_EQ(third.get(), nullptr);
  // Retired is not the same as dropped: a later request gets null at once and doesn't rebuild the
  // pool.
  EXPECT_EQ(pool.getConnection(0, "t.cpp", 4), nullptr);
}

TEST(ConnectionPool, ClosingUnusedIndexesReturnsAtOnce) {
  DbSite site(config("dbstr=A\npool-size=1"));
  FakeConnector connector;
  ConnectionPool pool(connector);
  // Nothing has been borrowed or built yet, so there is nothing to wait for, and closing must not
  // log on just to log off.
  auto closing = std::async(std::launch::async, [&] { pool.close(-1); });
  ASSERT_EQ(closing.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(connector.logOns(), 0);
  // An index that was never built counts as fully retired.
  EXPECT_TRUE(pool.allRetired(3));
  // Releasing null is a successful no-op, so callers needn't check what getConnection() returned.
  EXPECT_EQ(pool.release(nullptr, true, 0).ok, true);
}

}  // namespace
