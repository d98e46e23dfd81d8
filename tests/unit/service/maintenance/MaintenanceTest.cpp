// The maintenance thread: its schedule as one table, the silence check on
// fake endpoints with a fixed time, the package.bin replay into a spy, the
// record-server exchange through a fake server, and the stop that joins the
// thread within about a second.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Paths.h"
#include "service/maintenance/MaintainThread.h"
#include "service/maintenance/PackageReplay.h"
#include "service/recordserver/RecordServer.h"
#include "service/recordserver/UserDownload.h"
#include "support/LoopbackFixtures.h"
#include "support/TempFolder.h"
#include "utility/net/SocketBase.h"
#include "utility/net/StreamManager.h"

using namespace tavok;

namespace {

using namespace std::chrono_literals;

// The table fits this rule: cycle n is due when a multiple of the interval falls from n ×
// cycleSeconds up to, but not including, (n + 1) × cycleSeconds. An interval of 0 makes no cycle
// due.
TEST(MaintenanceSchedule, CyclesInWhichTheCheckIsDue) {
  struct Case {
    int cycleSeconds;
    int interval;
    std::vector<int> dueCycles;  // of cycles 1 to 10
  };
  // For 180/300, cycle 1 spans 180 to 359 and holds 300, so it is due; cycle 2 spans 360 to 539
  // and holds no multiple, so it is not. For 60/300, cycle 4 spans 240 to 299 and just misses,
  // while cycle 5 starts on 300 itself.
  const Case cases[] = {
      {180, 60, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {180, 300, {1, 3, 5, 6, 8, 10}},
      {60, 300, {5, 10}},
      {180, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cycleSeconds << "/" << c.interval);
    std::vector<int> due;
    for (int cycle = 1; cycle <= 10; ++cycle)
      if (isCheckDueInCycle(c.cycleSeconds, cycle, c.interval)) due.push_back(cycle);
    EXPECT_EQ(due, c.dueCycles);
  }
}

// An endpoint whose last time the test sets; a close is counted.
class SilentEndpoint : public SocketBase {
 public:
  SilentEndpoint(bool udp, ACE_Time_Value last) : SocketBase(udp), last_(last) {}
  // The peer text is ignored: the endpoint answers with its one fixed time for whatever peer the
  // check asks about.
  ACE_Time_Value getLastTime(const std::string&) override { return last_; }
  void closeRemote(const std::string&) override { closes.fetch_add(1); }
  std::atomic<int> closes{0};

 private:
  ACE_Time_Value last_;
};

// The time is passed in rather than read from the clock, so the limit can be tested to the second:
// 301 s of silence closes, exactly 300 s does not.
TEST(SilenceCheck, ClosesOnlyWhatIsSilentForLongerThanTheTimeout) {
  loopback::CapturedLog log;
  StreamManager* registry = StreamManager::instance();
  // The registry is one object for the whole process; entries left by another test would change
  // the connection count checked below.
  registry->clear();
  // The 500 microseconds are carried into each derived last time, so the differences stay whole
  // seconds and the 300-s case lies exactly on the limit.
  const ACE_Time_Value now(1700000000, 500);
  auto* old = new SilentEndpoint(false, now - ACE_Time_Value(301));
  auto* exact = new SilentEndpoint(false, now - ACE_Time_Value(300));
  auto* fresh = new SilentEndpoint(false, now - ACE_Time_Value(10));
  auto* unseen = new SilentEndpoint(true, now);  // an untimed datagram peer is stamped now
  registry->add("127.0.0.1:1001", old);
  registry->add("127.0.0.1:1002", exact);
  registry->add("127.0.0.1:1003", fresh);
  registry->add("%n%s:1004", unseen);

  closeSilentConnections(300, now);

  EXPECT_EQ(old->closes.load(), 1);
  EXPECT_EQ(exact->closes.load() + fresh->closes.load() + unseen->closes.load(), 0);
  EXPECT_EQ(registry->connectionCount(), 2u);
  const std::string text = log.text();
  const auto silence = text.find("来自 127.0.0.1:1001 的设备指定时间内未收到数据");
  const auto gone = text.find(loopback::disconnectLine("127.0.0.1:1001"));
  ASSERT_NE(silence, std::string::npos);
  ASSERT_NE(gone, std::string::npos);
  // The reason has to stand in the log before the disconnect line it explains.
  EXPECT_LT(silence, gone);
  EXPECT_EQ(log.count("指定时间内未收到数据"), 1);

  // The registry outlives the test, so it lets go of the endpoints before they are released; the
  // other order would leave it with pointers to objects that may be gone.
  registry->clear();
  for (SocketBase* e : std::initializer_list<SocketBase*>{old, exact, fresh, unseen}) e->release();
}

// One call of the replay processor. The bytes are copied, so they can be compared after the replay
// has finished with its buffer.
struct Replayed {
  std::string bytes;
  std::string peerText;
  bool isUdp = false;
  bool terminated = false;
};

// Moves the process into an empty folder, because package.bin and the list file are named relative
// to the current folder. TearDown moves back before scratch_ is destroyed, so the process is no
// longer inside the folder when the member goes away.
class InScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(scratch_.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_); }
  TempFolder scratch_;
  std::filesystem::path previous_;
};

using PackageReplayTest = InScratchFolder;

TEST_F(PackageReplayTest, OneMessageFromNowhereThenTheFileIsGone) {
  std::vector<Replayed> calls;
  const ReplayProcessor spy = [&](const uint8_t* bytes, int length, const std::string& peerText,
                                  const ACE_INET_Addr&, bool isUdp) {
    // The initializer also reads the byte just past the message, so the replay must supply length
    // + 1 readable bytes; terminated tells whether that extra byte is zero.
    calls.push_back({std::string(reinterpret_cast<const char*>(bytes), length), peerText, isUdp,
                     bytes[length] == 0});
  };
  const std::string message(60, 'A');
  TempFolder::write("package.bin", message);
  replayPackage(spy);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].bytes, message);
  EXPECT_EQ(calls[0].peerText, "0.0.0.0:0");
  EXPECT_FALSE(calls[0].isUdp);
  EXPECT_FALSE(std::filesystem::exists("package.bin"));

  const std::string full(10240, '7');  // a whole buffer still ends in a zero byte
  TempFolder::write("package.bin", full);
  replayPackage(spy);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].bytes.size(), 10240u);
  EXPECT_TRUE(calls[1].terminated);

  // One byte over the 10240 limit: the processor is not called, but the file is removed all the
  // same, so an oversized package does not come back at each replay.
  TempFolder::write("package.bin", std::string(10241, '7'));
  replayPackage(spy);
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists("package.bin"));

  replayPackage(spy);  // no file: nothing
  EXPECT_EQ(calls.size(), 2u);
}

// Pages of users handed out in turn; a page of -1 fails with its error.
class FakeRecordServer : public RecordServer {
 public:
  struct Page {
    int result;
    std::vector<DownloadedUser> users;
  };
  explicit FakeRecordServer(std::vector<Page> pages) : pages_(std::move(pages)) {}
  // A positive result means that more pages follow, 0 marks the last page and a negative one a
  // failure. Once the pages are used up it returns 0 and adds no users, so a caller that asks
  // again simply ends.
  int downloadUserInfo(std::vector<DownloadedUser>& users, std::string& error) override {
    if (next_ >= pages_.size()) return 0;
    const Page& page = pages_[next_++];
    users.insert(users.end(), page.users.begin(), page.users.end());
    if (page.result < 0) error = "服务器错误";
    return page.result;
  }
  int uploadPassRecords() override {
    ++uploads;
    return 0;
  }
  int uploads = 0;
  // Counts the pages handed out; a call after the last page does not raise it.
  std::size_t downloads() const { return next_; }

 private:
  std::vector<Page> pages_;
  std::size_t next_ = 0;
};

// The GBK name as the file system holds it.
std::string whiteFile() { return TempFolder::read(platform::systemPath("白名单.txt")); }

using RecordServerExchange = InScratchFolder;

// Each user gives one line per number present, identity number first and card number second. User
// 7 has both and gives two lines, user 8 only a card and gives one. The line break in user 9's
// name is dropped, as it would split the line, and the card "C=1" of user 10 gives no line, since
// '=' separates number and name.
TEST_F(RecordServerExchange, PagesBecomeListLinesThenTheUploadRuns) {
  FakeRecordServer server({
      {1, {{7, "张三", "110101199001011234", "A001"}, {8, "李四", "", "B002"}}},
      {0, {{9, "王\n五", "110101199001015678", ""}, {10, "坏", "", "C=1"}}},
  });
  exchangeWithRecordServer(server, [] { return true; });
  EXPECT_EQ(whiteFile(),
            "110101199001011234=张三#7\nA001=张三#7\nB002=李四#8\n110101199001015678=王五#9\n");
  EXPECT_EQ(server.uploads, 1);
}

// Two ways for the download to end early, each followed by the upload. The failing server's second
// page and the endless server's later pages hold a user, so going on after the first page would
// show in downloads().
TEST_F(RecordServerExchange, FailingOrEmptyPagesEndTheDownload) {
  loopback::CapturedLog log;
  FakeRecordServer failing({{-1, {}}, {1, {{1, "x", "", "X1"}}}});
  exchangeWithRecordServer(failing, [] { return true; });
  EXPECT_EQ(failing.downloads(), 1u);
  EXPECT_EQ(failing.uploads, 1);
  EXPECT_EQ(log.count("下载白名单失败，信息=服务器错误"), 1);

  // A result of 1 promises more, but the page brought no user. The download stops there, otherwise
  // a server answering like this could hold the exchange in a loop.
  FakeRecordServer endless({{1, {}}, {1, {}}, {1, {{1, "x", "", "X1"}}}});
  exchangeWithRecordServer(endless, [] { return true; });
  EXPECT_EQ(endless.downloads(), 1u);
  EXPECT_EQ(endless.uploads, 1);
}

using MaintainThreadTest = InScratchFolder;

TEST_F(MaintainThreadTest, CyclesRebuildAndReplayAndAStopJoinsWithinASecond) {
  std::atomic<int> rebuilds{0};
  std::atomic<int> replays{0};
  std::atomic<int> tables{0};
  // Declared after the counters, so it is destroyed before them; the callbacks on its thread hold
  // references to those counters.
  MaintainThread thread;
  MaintenanceParts parts;
  parts.createTables = [&] { tables.fetch_add(1); };
  parts.rebuildLists = [&] { rebuilds.fetch_add(1); };
  parts.replay = [&] { replays.fetch_add(1); };
  parts.cycleSeconds = [] { return 2; };
  parts.running = [] { return true; };
  thread.start(std::move(parts));
  ASSERT_TRUE(loopback::waitFor([&] { return rebuilds.load() >= 2; }));
  // By the time the second rebuild is seen, two replays must be done as well.
  EXPECT_GE(replays.load(), 2);
  const auto before = std::chrono::steady_clock::now();
  thread.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);
  // The tables are created once for the thread, not once per cycle, although at least two cycles
  // have run.
  EXPECT_EQ(tables.load(), 1);
}

// With a cycle of 3600 s, only a wait that the stop itself cuts short can end within 1.5 s.
TEST_F(MaintainThreadTest, ALongCycleStillStopsAtOnce) {
  std::atomic<int> rebuilds{0};
  MaintainThread thread;
  MaintenanceParts parts;
  parts.rebuildLists = [&] { rebuilds.fetch_add(1); };
  parts.cycleSeconds = [] { return 3600; };
  parts.running = [] { return true; };
  thread.start(std::move(parts));
  ASSERT_TRUE(loopback::waitFor([&] { return rebuilds.load() == 1; }));
  const auto before = std::chrono::steady_clock::now();
  thread.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);
}

}  // namespace

namespace {

// A thread run with given host settings, counting what each cycle did.
struct CountingRun {
  std::atomic<int> rebuilds{0};
  std::atomic<int> replays{0};
  std::atomic<int> checks{0};
  std::atomic<int> dumps{0};
  // Stays -1 until a silence check runs, which tells "no check" apart from a check with timeout 0.
  std::atomic<int> lastTimeout{-1};
  std::atomic<int> downloads{0};

  // The callbacks capture this, so a CountingRun must outlive the thread that gets its parts; the
  // tests declare it first.
  MaintenanceParts parts(int cycleSeconds, int interval, int timeout, int updown = 0,
                         int pagesPerCycle = 20) {
    MaintenanceParts p;
    p.rebuildLists = [this] { rebuilds.fetch_add(1); };
    p.replay = [this] { replays.fetch_add(1); };
    p.closeSilent = [this](int t) {
      // Stored before the count goes up, so whoever sees the check counted also finds its timeout.
      lastTimeout.store(t);
      checks.fetch_add(1);
    };
    p.logRegistry = [this] { dumps.fetch_add(1); };
    p.cycleSeconds = [cycleSeconds] { return cycleSeconds; };
    p.running = [] { return true; };
    // Looks at the key alone and ignores the section and the default value. Any key not named here
    // gets updown, so new settings read by the thread would silently take that value.
    p.hostSetting = [=](const char*, const char* key, int) {
      const std::string k = key;
      if (k == "socket-maintain-interval") return interval;
      if (k == "socket-maintain-timeout") return timeout;
      if (k == "pages-per-cycle") return pagesPerCycle;
      return updown;  // [updown] enabled
    };
    return p;
  }
};

TEST_F(MaintainThreadTest, TheCheckRunsWhenDueAndEvenAfterAStopInTheWait) {
  CountingRun run;
  MaintainThread thread;
  // Interval 1: every second is due, so the check follows the cut wait.
  thread.start(run.parts(3600, 1, 300));
  ASSERT_TRUE(loopback::waitFor([&] { return run.replays.load() >= 1; }));
  thread.stop();
  // One check although the 3600-s cycle was cut short: the stop ends the wait, and the due check
  // of that cycle is still done before the thread ends.
  EXPECT_EQ(run.checks.load(), 1);
  EXPECT_EQ(run.lastTimeout.load(), 300);
  EXPECT_EQ(run.dumps.load(), 1);
}

// Timeout 0 still writes the registry to the log but calls no close. Interval 0 drops the check,
// the registry log and the replay, and leaves the rebuild.
TEST_F(MaintainThreadTest, TimeoutZeroLogsOnlyAndIntervalZeroNeitherChecksNorReplays) {
  CountingRun logOnly;
  {
    MaintainThread thread;
    thread.start(logOnly.parts(3600, 1, 0));
    ASSERT_TRUE(loopback::waitFor([&] { return logOnly.replays.load() >= 1; }));
    thread.stop();
  }
  EXPECT_EQ(logOnly.checks.load(), 0);
  EXPECT_EQ(logOnly.dumps.load(), 1);

  CountingRun quiet;
  {
    MaintainThread thread;
    thread.start(quiet.parts(3600, 0, 300));
    ASSERT_TRUE(loopback::waitFor([&] { return quiet.rebuilds.load() == 1; }));
    // Longer than a second, so a replay repeated every second would show in the counter, and the
    // stop arrives in the middle of the long sleep.
    std::this_thread::sleep_for(1200ms);
    const auto before = std::chrono::steady_clock::now();
    thread.stop();  // the one long sleep is a wait on the stop too
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1000ms);
  }
  EXPECT_EQ(quiet.replays.load(), 0);
  EXPECT_EQ(quiet.checks.load() + quiet.dumps.load(), 0);
}

TEST_F(MaintainThreadTest, TheExchangeRunsBeforeTheRebuildOfTheSameCycle) {
  CountingRun run;
  MaintainThread thread;
  MaintenanceParts parts = run.parts(3600, 0, 300, 1);
  std::atomic<bool> listedBeforeRebuild{false};
  parts.recordServer = std::make_unique<FakeRecordServer>(
      std::vector<FakeRecordServer::Page>{{1, {{1, "A", "", "C1"}}}, {0, {{2, "B", "", "C2"}}}});
  // Replaces the counting callback, so it has to raise the counter itself. It reads the list file
  // from within the rebuild, which proves that both pages were written before that point; the flag
  // is set before the count that the test waits on.
  parts.rebuildLists = [&] {
    listedBeforeRebuild.store(whiteFile() == "C1=A#1\nC2=B#2\n");
    run.rebuilds.fetch_add(1);
  };
  thread.start(std::move(parts));
  ASSERT_TRUE(loopback::waitFor([&] { return run.rebuilds.load() == 1; }));
  thread.stop();
  EXPECT_TRUE(listedBeforeRebuild.load());
}

}  // namespace

namespace {

// Always another page, each with a user of its own (a failure after 50, so
// an unbounded download ends too).
class EndlessRecordServer : public RecordServer {
 public:
  int downloadUserInfo(std::vector<DownloadedUser>& users, std::string&) override {
    // Calls 1 to 50 deliver a user, call 51 fails.
    if (++downloads > 50) return -1;
    users.push_back({downloads.load(), "U", "", "C" + std::to_string(downloads.load())});
    return 1;
  }
  int uploadPassRecords() override {
    uploads.fetch_add(1);
    return 0;
  }
  std::atomic<int> downloads{0};
  std::atomic<int> uploads{0};
};

// The limit of 3 pages per cycle ends the download, as the server itself keeps promising more. The
// upload, the rebuild and the silence check must still follow in that cycle, and the list holds
// exactly the three users fetched.
TEST_F(MaintainThreadTest, AServerThatAlwaysHasAnotherPageLeavesTheRestOfTheCycleItsTurn) {
  CountingRun run;
  MaintainThread thread;
  MaintenanceParts parts = run.parts(3600, 1, 300, 1, 3);
  auto server = std::make_unique<EndlessRecordServer>();
  // Taken before the pointer is moved away. The counters are read after stop(), so the server has
  // to live on until the thread object goes.
  EndlessRecordServer& endless = *server;
  parts.recordServer = std::move(server);
  thread.start(std::move(parts));
  ASSERT_TRUE(loopback::waitFor([&] { return run.rebuilds.load() == 1; }));
  thread.stop();
  EXPECT_EQ(endless.downloads.load(), 3);
  EXPECT_EQ(endless.uploads.load(), 1);
  EXPECT_EQ(run.checks.load(), 1) << "the silence check of the same cycle still ran";
  EXPECT_EQ(whiteFile(), "C1=U#1\nC2=U#2\nC3=U#3\n");
}

}  // namespace
