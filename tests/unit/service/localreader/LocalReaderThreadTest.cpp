// The local reader's loop with an injected reader: the idle wait when no
// reader is configured and after a failed read, the numbered log line of
// each document, and stops that end it at once, also during the driver's
// 5-s wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/localreader/LocalReaderThread.h"
#include "support/LoopbackFixtures.h"

using namespace tavok;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// A scripted reader and a spy on the verification.
struct Site {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<int> fix{3};
  std::atomic<int> settingReads{0};
  std::atomic<int> reads{0};
  std::atomic<bool> running{true};
  std::deque<std::string> documents;  // numbers still to be read
  bool sleepInRead = false;           // the driver's wait after a failed init
  std::vector<std::string> verified;  // number|infoText|photoPath
  std::vector<bool> replaceDest;

  LocalReaderParts parts() {
    LocalReaderParts p;
    p.portSetting = [this] {
      ++settingReads;
      return fix.load();
    };
    p.read = [this](IdCardInfo& card, std::string& infoText, const std::string&,
                    const LocalReadOptions& options) {
      ++reads;
      std::unique_lock<std::mutex> lock(mutex);
      replaceDest.push_back(options.replaceDest);
      if (sleepInRead) {
        lock.unlock();
        options.sleep(5000);
        return -1;
      }
      if (documents.empty()) return -1;
      card.number = documents.front();
      documents.pop_front();
      infoText = "端口3";
      return 0;
    };
    p.verify = [this](const IdCardInfo& card, const std::string& infoText,
                      const std::string& photoPath) {
      std::lock_guard<std::mutex> lock(mutex);
      verified.push_back(card.number + "|" + infoText + "|" + photoPath);
      changed.notify_all();
    };
    p.running = [this] { return running.load(); };
    return p;
  }
  bool waitVerified(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return verified.size() >= n; });
  }
};

// The loop on a thread of its own.
class RunningLoop {
 public:
  explicit RunningLoop(Site& site) {
    loop_.prepare(site.parts());
    thread_ = std::thread([this] { loop_.run(); });
  }
  ~RunningLoop() { stop(); }
  // Requests the stop and joins; the time the join took.
  std::chrono::milliseconds stop() {
    const auto start = Clock::now();
    loop_.requestStop();
    if (thread_.joinable()) thread_.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }
  std::chrono::milliseconds join() {
    const auto start = Clock::now();
    if (thread_.joinable()) thread_.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }

 private:
  LocalReaderLoop loop_;
  std::thread thread_;
};

// Waits until the counter reaches n (10 s at most); the time since start.
std::chrono::milliseconds timeUntil(const std::atomic<int>& counter, int n,
                                    Clock::time_point start) {
  const auto limit = start + 10s;
  while (counter.load() < n && Clock::now() < limit) std::this_thread::sleep_for(5ms);
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Three turns take at least the two idle waits between them, however loaded
// the machine: the loop never spins.
constexpr auto kTwoIdleWaits = 2 * LocalReaderLoop::kIdleWait - 100ms;

TEST(LocalReaderLoop, WithoutAReaderItOnlyReadsTheSettingTwiceASecondAndEndsWithTheService) {
  Site site;
  site.fix = 0;
  const auto start = Clock::now();
  RunningLoop loop(site);
  const auto elapsed = timeUntil(site.settingReads, 3, start);
  ASSERT_GE(site.settingReads.load(), 3);
  EXPECT_GE(elapsed, kTwoIdleWaits);
  EXPECT_EQ(site.reads.load(), 0);
  site.running = false;  // the service stops: the loop ends within one idle wait
  EXPECT_LT(loop.join(), 2000ms);
}

TEST(LocalReaderLoop, AReaderThatAlwaysFailsIsAskedAboutTwiceASecond) {
  Site site;
  const auto start = Clock::now();
  RunningLoop loop(site);
  const auto elapsed = timeUntil(site.reads, 3, start);
  ASSERT_GE(site.reads.load(), 3);
  EXPECT_GE(elapsed, kTwoIdleWaits);
  EXPECT_LT(loop.stop(), 1000ms);  // the stop wakes the idle wait
  EXPECT_TRUE(site.verified.empty());
}

TEST(LocalReaderLoop, EachDocumentIsNumberedInTheLogAndVerifiedWithItsPhotoReplacingIdBmp) {
  loopback::CapturedLog log;
  Site site;
  site.documents = {"110101199001011234", "E12345678"};
  const int first = nextLocalReadNumber();
  RunningLoop loop(site);
  ASSERT_TRUE(site.waitVerified(2));
  loop.stop();
  EXPECT_EQ(site.verified, (std::vector<std::string>{"110101199001011234|端口3|.\\id.bmp",
                                                     "E12345678|端口3|.\\id.bmp"}));
  for (bool replace : site.replaceDest) EXPECT_TRUE(replace);
  EXPECT_EQ(log.count("第" + std::to_string(first) + "个本地读证：\n"), 1);
  EXPECT_EQ(log.count("第" + std::to_string(first + 1) + "个本地读证：\n"), 1);
  EXPECT_EQ(log.count("个本地读证"), 2);  // failed reads log nothing here
  EXPECT_EQ(nextLocalReadNumber(), first + 2);
}

TEST(LocalReaderLoop, TheCounterGoesOnAcrossRestarts) {
  Site site;
  const int first = nextLocalReadNumber();
  for (int run = 0; run < 2; ++run) {
    {
      std::lock_guard<std::mutex> lock(site.mutex);
      site.documents.push_back("A" + std::to_string(run));
    }
    RunningLoop loop(site);
    ASSERT_TRUE(site.waitVerified(static_cast<std::size_t>(run) + 1));
  }
  EXPECT_EQ(nextLocalReadNumber(), first + 2);
}

TEST(LocalReaderLoop, AStopWakesTheDriversWaitAfterAFailedInit) {
  Site site;
  site.sleepInRead = true;
  RunningLoop loop(site);
  timeUntil(site.reads, 1, Clock::now());
  ASSERT_EQ(site.reads.load(), 1);
  EXPECT_LT(loop.stop(), 1000ms);
}

}  // namespace
