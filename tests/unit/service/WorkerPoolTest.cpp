// The message and database pools: order, ownership, shutdown with every
// thread joined, exceptions, store dispatch and the replacement rule.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/Threads.h"
#include "service/services.h"
#include "service/verify/ListChecks.h"
#include "support/LoopbackFixtures.h"
#include "utility/log/RunLog.h"

using namespace tavok;

namespace {

// Ids of this process's threads. A joined thread can stay listed for a moment
// after its join returns, so checks compare with the ids listed at the start
// (a thread that was ending then cannot count as one a pool left behind) and
// wait for the listing to settle.
std::set<int> threadIds() {
  std::set<int> ids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ids.insert(std::atoi(e->d_name));
    closedir(d);
  }
  return ids;
}

bool waitFor(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::unique_ptr<Msg> message(int id) {
  auto msg = std::make_unique<Msg>();
  uint8_t byte = uint8_t(id);
  msg->setData(&byte, 1);
  msg->length = id;  // the id rides in the length
  return msg;
}

// A gate the processor waits at until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void pass() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

struct Processed {
  std::mutex m;
  std::vector<int> ids;
  std::vector<int> threads;
  void add(int id) {
    std::lock_guard<std::mutex> lock(m);
    ids.push_back(id);
    threads.push_back(platform::threadId());
  }
  std::size_t size() {
    std::lock_guard<std::mutex> lock(m);
    return ids.size();
  }
};

class WorkerPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::thread([] {}).join();  // a sanitizer starts its own helper thread with the first one
    baseline = threadIds();
    setServiceRunning(true);
  }
  void TearDown() override { setServiceRunning(true); }

  ListChecks lists_;

  BizHandler owner{lists_, "/nonexistent/config.ini"};
  std::set<int> baseline;

  // Threads listed now that were not listed at the start.
  int newThreads() const {
    int n = 0;
    for (int id : threadIds()) n += baseline.count(id) == 0 ? 1 : 0;
    return n;
  }
};

TEST_F(WorkerPoolTest, OneWorkerTakesItemsInQueueOrder) {
  Processed done;
  Msg_Thread_Pool pool;
  pool.setProcessor([&](Msg& m) { done.add(m.length); });
  ASSERT_EQ(pool.start(1, serviceRunning), 0);
  for (int i = 1; i <= 300; ++i) {
    auto msg = message(i);
    ASSERT_EQ(pool.enqueue(msg), 0);
    EXPECT_EQ(msg, nullptr) << "the pool owns a queued item";
  }
  ASSERT_TRUE(waitFor([&] { return done.size() == 300; }));
  EXPECT_EQ(pool.shutdown(2), 0);
  EXPECT_TRUE(waitFor([&] { return newThreads() == 0; })) << newThreads();
  for (int i = 0; i < 300; ++i) ASSERT_EQ(done.ids[std::size_t(i)], i + 1);
}

// Readers hand over their reads' messages in batches (one wake-up each):
// every message is processed exactly once; one worker keeps each reader's
// order; with four, each read's messages are processed by one worker in
// their order (one controller's read is never split between workers).
TEST_F(WorkerPoolTest, StagedBatchesLoseAndReorderNothingPerReader) {
  constexpr int kReaders = 4, kReads = 300;
  auto readSize = [](int r, int read) { return 1 + (read * 7 + r) % 9; };
  for (int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    Processed done;
    Msg_Thread_Pool pool;
    pool.setProcessor([&](Msg& m) { done.add(m.length); });
    ASSERT_EQ(pool.start(workers, serviceRunning), 0);
    std::vector<std::thread> readers;
    int total = 0;
    for (int r = 0; r < kReaders; ++r)
      for (int read = 0; read < kReads; ++read) total += readSize(r, read);
    for (int r = 0; r < kReaders; ++r)
      readers.emplace_back([&pool, &readSize, r] {
        for (int read = 0; read < kReads; ++read) {
          Msg_Thread_Pool::Staged staged;
          for (int k = 0; k < readSize(r, read); ++k) pool.stage(message(0), staged);
          int k = 0;
          for (auto& m : staged) m->length = r << 24 | read << 8 | k++;  // reader, read, place
          pool.enqueueStaged(staged);
          EXPECT_TRUE(staged.empty());
        }
      });
    for (auto& t : readers) t.join();
    ASSERT_TRUE(waitFor([&] { return done.size() == std::size_t(total); })) << done.size();
    EXPECT_EQ(pool.shutdown(2), 0);
    std::vector<int> last(kReaders, -1);       // per reader: read << 8 | place seen last
    std::map<int, std::pair<int, int>> reads;  // reader << 16 | read -> thread, next place
    std::set<int> seen;
    for (std::size_t i = 0; i < done.ids.size(); ++i) {
      const int id = done.ids[i], reader = id >> 24, read = (id >> 8) & 0xFFFF, place = id & 0xFF;
      EXPECT_TRUE(seen.insert(id).second) << "processed twice: " << id;
      if (workers == 1) {
        ASSERT_GT(id & 0xFFFFFF, last[std::size_t(reader)]) << "reader " << reader;
        last[std::size_t(reader)] = id & 0xFFFFFF;
      }
      auto [at, made] = reads.try_emplace(reader << 16 | read, done.threads[i], 0);
      EXPECT_EQ(at->second.first, done.threads[i]) << "read split: " << reader << "/" << read;
      ASSERT_EQ(place, at->second.second++) << "read " << reader << "/" << read;
    }
    EXPECT_EQ(int(seen.size()), total);
  }
}

// With a queue limit, an enqueue on a full queue waits until a worker has
// taken a message; once the service stops it queues without waiting.
TEST_F(WorkerPoolTest, AFullQueueHoldsTheCallerUntilAWorkerTakesAMessage) {
  Processed done;
  Gate gate;
  Msg_Thread_Pool pool;
  pool.setProcessor([&](Msg& m) {
    gate.pass();
    done.add(m.length);
  });
  pool.setQueueLimit(2);
  ASSERT_EQ(pool.start(1, serviceRunning), 0);
  auto first = message(1);
  ASSERT_EQ(pool.enqueue(first), 0);
  ASSERT_TRUE(waitFor([&] { return pool.queuedItems() == 0; }));  // the worker holds it
  for (int id = 2; id <= 3; ++id) {
    auto msg = message(id);
    ASSERT_EQ(pool.enqueue(msg), 0);
  }
  std::atomic<bool> queued{false};
  std::thread caller([&] {
    auto msg = message(4);
    pool.enqueue(msg);
    queued = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(queued.load()) << "queued past the limit";
  gate.open();
  caller.join();
  EXPECT_TRUE(waitFor([&] { return done.size() == 4; }));

  pool.shutdown(2);

  Gate held;
  Msg_Thread_Pool stopping;
  stopping.setProcessor([&](Msg&) { held.pass(); });
  stopping.setQueueLimit(1);
  ASSERT_EQ(stopping.start(1, serviceRunning), 0);
  setServiceRunning(false);
  for (int id = 5; id <= 9; ++id) {
    auto msg = message(id);
    ASSERT_EQ(stopping.enqueue(msg), 0);  // a stopping service never waits
  }
  held.open();
  stopping.shutdown(2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(done.ids[std::size_t(i)], i + 1);
}

// Workers that send while more messages wait hold their answers in send
// batches; a worker whose next message went to another worker must not wait
// for the queue with its answers held. Every answer arrives.
TEST_F(WorkerPoolTest, EveryAnswerOfSeveralWorkersArrives) {
  loopback::ReactorThread reactor(loopback::ReactorThread::kEpoll);
  loopback::Listener listener;
  loopback::Connection c = loopback::connectRegistered(listener, reactor.reactor());
  ASSERT_EQ(loopback::readBytes(*c.client, 1), "\xCA");
  Msg_Thread_Pool pool;
  pool.setProcessor([&](Msg& m) {
    const char byte = char('a' + m.length % 26);
    c.endpoint->send(&byte, 1, nullptr);
  });
  ASSERT_EQ(pool.start(3, serviceRunning), 0);
  constexpr int kBursts = 1000, kBurst = 4;
  std::string expected;
  for (int burst = 0; burst < kBursts; ++burst) {
    for (int i = 0; i < kBurst; ++i) {
      auto msg = message(burst * kBurst + i);
      expected += char('a' + msg->length % 26);
      ASSERT_EQ(pool.enqueue(msg), 0);
    }
    // Each burst answered before the next, as controllers wait for answers;
    // the workers may answer a burst's messages in any order.
    std::string got = loopback::readBytes(*c.client, kBurst, 5000);
    ASSERT_EQ(got.size(), std::size_t(kBurst)) << "answers held back after burst " << burst;
    std::string want = expected.substr(std::size_t(burst * kBurst), kBurst);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << "burst " << burst;
  }
  pool.shutdown(2);
  reactor.stop();
}

// The service's pools are members of the one service object: every start
// after a stop activates the same pool again.
TEST_F(WorkerPoolTest, APoolStartsAgainAfterAShutdown) {
  Processed done;
  Msg_Thread_Pool pool;
  pool.setProcessor([&](Msg& m) { done.add(m.length); });
  for (int run = 1; run <= 3; ++run) {
    ASSERT_EQ(pool.start(2, serviceRunning), 0);
    auto msg = message(run);
    pool.enqueue(msg);
    ASSERT_TRUE(waitFor([&] { return done.size() == std::size_t(run); }));
    pool.shutdown(2);
    EXPECT_TRUE(waitFor([&] { return newThreads() == 0; })) << newThreads();
  }
}

TEST_F(WorkerPoolTest, ShutdownEndsEachWorkerAfterTheItemsBeforeIt) {
  Processed done;
  Gate gate;
  Msg_Thread_Pool pool;
  pool.setProcessor([&](Msg& m) {
    if (m.length <= 3) gate.pass();  // hold all three workers
    done.add(m.length);
  });
  ASSERT_EQ(pool.start(3, serviceRunning), 0);
  EXPECT_TRUE(waitFor([&] { return newThreads() == 3; })) << newThreads();
  for (int i = 1; i <= 8; ++i) {
    auto msg = message(i);
    pool.enqueue(msg);
  }
  ASSERT_TRUE(waitFor([&] { return pool.queuedItems() == 5; }));  // three taken, five waiting
  std::thread stopper([&] { pool.shutdown(2); });
  ASSERT_TRUE(waitFor([&] { return pool.queuedItems() == 8; }));  // + three null items
  for (int i = 100; i < 104; ++i) {
    auto late = message(i);
    pool.enqueue(late);  // behind the null items: never processed
  }
  gate.open();
  stopper.join();
  EXPECT_EQ(pool.activeThreads(), 0);
  EXPECT_TRUE(waitFor([&] { return newThreads() == 0; })) << newThreads();
  std::set<int> ids(done.ids.begin(), done.ids.end());
  EXPECT_EQ(ids, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(pool.queuedItems(), 4);  // freed with the pool
}

TEST_F(WorkerPoolTest, StopRightAfterStartLeavesNoThread) {
  for (int round = 0; round < 200; ++round) {
    Msg_Thread_Pool pool;
    ASSERT_EQ(pool.start(3, serviceRunning), 0);
    pool.shutdown(2);
    ASSERT_EQ(pool.activeThreads(), 0);
  }
  DB_Thread_Pool db;
  ASSERT_EQ(db.start(2, owner.settings.commonSaveType, serviceRunning), 0);
  db.shutdown(3);
  EXPECT_TRUE(waitFor([&] { return newThreads() == 0; })) << newThreads();
}

using loopback::CapturedLog;

TEST_F(WorkerPoolTest, AThrowingProcessorIsLoggedAndTheWorkerGoesOn) {
  CapturedLog log;
  Processed done;
  Msg_Thread_Pool pool;
  pool.setProcessor([&](Msg& m) {
    done.add(m.length);
    if (m.length == 2) throw std::runtime_error("bad message");
  });
  ASSERT_EQ(pool.start(1, serviceRunning), 0);
  for (int i = 1; i <= 3; ++i) {
    auto msg = message(i);
    pool.enqueue(msg);
  }
  ASSERT_TRUE(waitFor([&] { return done.size() == 3; }));
  pool.shutdown(2);
  EXPECT_EQ(log.count("处理线程：(ERROR)Msg_Thread_Pool::svc捕获到未处理的异常"), 1);
  EXPECT_EQ(done.threads[0], done.threads[2]) << "the same worker takes the next item";
}

TEST_F(WorkerPoolTest, BatchesAreStoredBySaveType) {
  struct Case {
    int saveType;
    int toDatabase, toUrl;
  };
  const std::vector<Case> cases = {{0, 0, 0}, {1, 3, 0}, {2, 0, 3}, {3, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saveType);
    CapturedLog log;
    owner.settings.commonSaveType = c.saveType;
    std::atomic<int> database{0}, url{0}, seen{0};
    DB_Thread_Pool pool;
    auto store = [&seen](std::atomic<int>& counter) {
      return [&counter, &seen](RecordBatch& batch) {
        seen.fetch_add(1);
        if (batch.records.size() == 2) throw std::runtime_error("store failed");
        counter.fetch_add(1);
      };
    };
    pool.setStores(store(database), store(url));
    ASSERT_EQ(pool.start(1, owner.settings.commonSaveType, serviceRunning), 0);
    for (int i = 0; i < 4; ++i) {
      auto batch = std::make_unique<RecordBatch>();
      batch->records.resize(std::size_t(i == 1 ? 2 : 1));  // the second batch's store throws
      ASSERT_EQ(pool.enqueue(batch), 0);
    }
    pool.shutdown(3);
    EXPECT_EQ(database.load(), c.toDatabase);
    EXPECT_EQ(url.load(), c.toUrl);
    EXPECT_EQ(log.count("处理线程：(ERROR)DB_Thread_Pool::svc捕获到未处理的异常"),
              c.toDatabase + c.toUrl > 0 ? 1 : 0);
  }
  owner.settings.commonSaveType = 1;
}

TEST_F(WorkerPoolTest, BatchesWaitWhileThePoolHasNoWorkers) {
  DB_Thread_Pool pool;
  auto batch = std::make_unique<RecordBatch>();
  EXPECT_EQ(pool.enqueue(batch), 0);
  EXPECT_EQ(pool.queuedItems(), 1);  // never stored, freed with the pool
}

TEST_F(WorkerPoolTest, TheLastWorkerEndingWhileRunningIsReplacedOnce) {
  Processed done;
  Msg_Thread_Pool pool;
  pool.setProcessor([&](Msg& m) { done.add(m.length); });
  ASSERT_EQ(pool.start(1, serviceRunning), 0);
  auto first = message(1);
  pool.enqueue(first);
  ASSERT_TRUE(waitFor([&] { return done.size() == 1; }));
  std::unique_ptr<Msg> endOne;  // a null item ends one worker
  pool.enqueue(endOne);
  auto next = message(2);
  pool.enqueue(next);
  ASSERT_TRUE(waitFor([&] { return done.size() == 2; }));
  EXPECT_NE(done.threads[0], done.threads[1]) << "a new worker took the next item";
  EXPECT_EQ(pool.thr_count(), 1u);
  pool.shutdown(2);
  EXPECT_TRUE(waitFor([&] { return newThreads() == 0; })) << newThreads();
}

TEST_F(WorkerPoolTest, NoReplacementWithAWorkerLeftOrTheServiceStopped) {
  {
    Processed done;
    Msg_Thread_Pool pool;
    pool.setProcessor([&](Msg& m) { done.add(m.length); });
    ASSERT_EQ(pool.start(2, serviceRunning), 0);
    std::unique_ptr<Msg> endOne;
    pool.enqueue(endOne);
    ASSERT_TRUE(waitFor([&] { return pool.thr_count() == 1; }));
    auto msg = message(1);
    pool.enqueue(msg);
    ASSERT_TRUE(waitFor([&] { return done.size() == 1; }));
    EXPECT_EQ(pool.thr_count(), 1u);
    pool.shutdown(2);
  }
  {
    Msg_Thread_Pool pool;
    ASSERT_EQ(pool.start(1, serviceRunning), 0);
    setServiceRunning(false);
    std::unique_ptr<Msg> endOne;
    pool.enqueue(endOne);
    ASSERT_TRUE(waitFor([&] { return pool.thr_count() == 0; }));
    auto msg = message(1);
    pool.enqueue(msg);
    EXPECT_EQ(pool.queuedItems(), 1);
    EXPECT_EQ(pool.thr_count(), 0u);
  }
  EXPECT_TRUE(waitFor([&] { return newThreads() == 0; })) << newThreads();
}

}  // namespace
