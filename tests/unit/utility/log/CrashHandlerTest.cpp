#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "support/TestFiles.h"
#include "utility/log/CrashHandler.h"
#include "utility/log/RunLog.h"

using namespace tavok;

namespace {

// A real invalid write: into a page without access rights.
void faultNow() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  volatile int* volatile target = static_cast<volatile int*>(page);
  *target = 1;
}

// Overflows the stack on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
int recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return recurse(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop

enum class Where { Caller, PlainThread, PoolWorker };

void faultOn(Where where) {
  alarm(20);  // a child that loops instead of ending is killed and fails
  if (where == Where::Caller) faultNow();
  std::thread worker([where] {
    if (where == Where::PoolWorker) markCrashPoolWorker();
    faultNow();
  });
  worker.join();
}

// The death-test child is a new run of this program: it finds the parent's
// folder through the parent's process id.
std::string sharedFolder() {
  bool child = !GTEST_FLAG_GET(internal_run_death_test).empty();
  return "/tmp/tavok-crash-test-" + std::to_string(child ? getppid() : getpid());
}

class CrashHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    if (GTEST_FLAG_GET(internal_run_death_test).empty()) std::filesystem::remove_all(folder_);
  }
  std::string file(const std::string& name) const { return folder_ + "/" + name; }
  std::string markerCommand() const { return "echo x > " + marker_; }
  bool markerExists() const { return std::filesystem::exists(marker_); }
  std::string folder_ = sharedFolder();
  std::string marker_ = file("marker");
};

TEST_F(CrashHandlerTest, ModesEndTheProcessAsConfigured) {
  struct Case {
    int mode;
    Where where;
    bool withCommand;
    bool markerExpected;
  };
  const Case cases[] = {
      {1, Where::Caller, true, false},      {99, Where::Caller, true, true},
      {99, Where::PlainThread, true, true}, {99, Where::PoolWorker, true, false},
      {99, Where::Caller, false, false},    {2, Where::Caller, true, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(marker_);
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " where " + std::to_string(int(c.where)));
    EXPECT_EXIT(
        {
          setCrashMode(c.mode);
          installCrashHandlerWithCommand(c.withCommand ? markerCommand() : "");
          faultOn(c.where);
        },
        ::testing::ExitedWithCode(128 + SIGSEGV), "");
    EXPECT_EQ(markerExists(), c.markerExpected);
  }
}

void exitWith42(int) { _exit(42); }

TEST_F(CrashHandlerTest, OtherModesAndDebuggerHandTheFaultOn) {
  auto attached = [] { return true; };
  struct Case {
    int mode;
    bool debugger;
  };
  const Case cases[] = {{5, false}, {0, false}, {1, true}, {99, true}, {2, true}};
  for (const Case& c : cases) {
    std::filesystem::remove(marker_);
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    EXPECT_EXIT(
        {
          signal(SIGSEGV, exitWith42);  // the handler in force before ours
          setCrashMode(c.mode);
          installCrashHandlerWithCommand(markerCommand(), c.debugger ? +attached : tracerAttached);
          faultOn(Where::Caller);
        },
        ::testing::ExitedWithCode(42), "");
    EXPECT_FALSE(markerExists());
  }
}

TEST_F(CrashHandlerTest, ModeTwoResumesASentSignal) {
  EXPECT_EXIT(
      {
        setCrashMode(2);
        installCrashHandlerWithCommand("");
        raise(SIGSEGV);
        _exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST_F(CrashHandlerTest, SecondInstallRefreshesTheCommand) {
  std::string second = file("second");
  EXPECT_EXIT(
      {
        setCrashMode(99);
        installCrashHandlerWithCommand(markerCommand());
        installCrashHandlerWithCommand("echo y > " + second);
        faultOn(Where::Caller);
      },
      ::testing::ExitedWithCode(128 + SIGSEGV), "");
  EXPECT_FALSE(markerExists());
  EXPECT_TRUE(std::filesystem::exists(second));
}

TEST_F(CrashHandlerTest, StackOverflowOnALibraryThreadReachesTheHandler) {
  EXPECT_EXIT(
      {
        alarm(20);
        setCrashMode(99);
        installCrashHandlerWithCommand(markerCommand());
        std::thread worker([] {
          CrashAltStack altStack;
          recurse(0);
        });
        worker.join();
      },
      ::testing::ExitedWithCode(128 + SIGSEGV), "");
  EXPECT_TRUE(markerExists());
}

// The lines the run log has not written yet when the process faults reach
// the file through the handler: every one once, in order, before a restart
// command runs. The lines the faulting thread gathered are not queued yet,
// so only the handler can write them. (A held writer's queued lines and the
// write-out: RunLogQueuedTest.)
TEST_F(CrashHandlerTest, QueuedRunLogLinesReachTheFileBeforeTheProcessEnds) {
  struct Case {
    int mode;
    bool handOver;  // the lines gathered by the faulting thread, not yet queued
  };
  const Case cases[] = {{1, false}, {1, true}, {99, true}};
  constexpr int kLines = 3000;
  const std::string log = file("run.txt");
  const std::string seen = file("seen.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.handOver ? " gathered" : " queued"));
    std::filesystem::remove(log);
    std::filesystem::remove(seen);
    EXPECT_EXIT(
        {
          if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(3);
          setCrashMode(c.mode);
          installCrashHandlerWithCommand(c.mode == 99 ? "cp " + log + " " + seen : "");
          {
            std::lock_guard<std::mutex> lock(logMutex());
            if (openLogFile(log, LogWriting::Queued) != 0) _exit(4);
          }
          std::optional<RunLogHandOver> gathering;
          if (c.handOver) gathering.emplace();
          for (int i = 0; i < kLines; ++i) writeLogLine("line %d of the child\n", i);
          faultOn(c.handOver ? Where::Caller : Where::PlainThread);
        },
        ::testing::ExitedWithCode(128 + SIGSEGV), "");
    // Non-fatal checks only: the death-test child runs this body again up
    // to its own statement.
    const std::vector<std::string> got =
        testfiles::lines(testfiles::readAll(c.mode == 99 ? seen : log));
    EXPECT_EQ(got.size(), std::size_t(3 + kLines));
    std::string wrong;
    for (int i = 0; i < kLines && wrong.empty() && std::size_t(3 + i) < got.size(); ++i) {
      const std::string& line = got[std::size_t(3 + i)];
      const std::string tail = "] line " + std::to_string(i) + " of the child";
      if (line.size() < tail.size() ||
          line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
        wrong = line;
    }
    EXPECT_EQ(wrong, "");
  }
}

TEST_F(CrashHandlerTest, RestorePutsTheEarlierHandlerBack) {
  EXPECT_EXIT(
      {
        signal(SIGSEGV, exitWith42);
        setCrashMode(1);
        installCrashHandlerWithCommand("");
        restoreCrashHandlers();
        faultOn(Where::Caller);
      },
      ::testing::ExitedWithCode(42), "");
}

}  // namespace
