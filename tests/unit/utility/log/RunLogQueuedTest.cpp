// The run log written by its writer thread: the same file as the
// synchronous form, nothing lost at a full queue or at the stop.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "platform/Paths.h"
#include "platform/Threads.h"
#include "support/TestFiles.h"
#include "utility/log/RunLog.h"
#include "utility/log/RunLogQueue.h"
#include "utility/log/RunLogWriter.h"

using namespace tavok;

namespace {

using testfiles::lines;
using testfiles::readAll;
using testfiles::TempFolder;

const std::string kStamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";
// A worker line on the console, and in the file.
const std::regex kConsoleLine("(" + kStamp + R"() (w(\d)-(\d+) p* end))");
const std::regex kFileLine(kStamp + R"( \[\d{6,}\] w(\d)-(\d+) p* end)");

std::string threadIdText(int id) {
  char text[32];
  std::snprintf(text, sizeof text, "[%06d]", id);
  return text;
}

// The threads of this process named as the run log names its writer.
int writerThreads() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const std::string comm = readAll(std::string("/proc/self/task/") + e->d_name + "/comm");
      if (comm == "tavok-runlog\n") ++n;
    }
    ::closedir(d);
  }
  return n;
}

// Threads that log "w<t>-<i> <payload> end\n", each recording its thread id,
// into the process's run log or into a writer of the test's own.
struct Burst {
  int threads;
  int lines;
  RunLogWriter* into = nullptr;
  std::vector<int> ids = std::vector<int>(std::size_t(threads));
  void run() {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([this, t] {
        const int id = platform::threadId();
        ids[std::size_t(t)] = id;
        for (int i = 0; i < lines; ++i) {
          std::string payload(std::size_t((i * 7 + t * 13) % 90), 'p');
          if (into == nullptr) {
            writeLogLine("w%d-%d %s end\n", t, i, payload.c_str());
            continue;
          }
          char message[160];
          const int n =
              std::snprintf(message, sizeof message, "w%d-%d %s end\n", t, i, payload.c_str());
          into->write(message, std::size_t(n), id);
        }
      });
    for (auto& w : workers) w.join();
  }
};

// A run log of the test's own: its queue, file and writer, which the test
// may hold.
struct OwnRunLog {
  std::unique_ptr<RunLogQueue> queue = std::make_unique<RunLogQueue>();
  RunLogFile file;
  RunLogWriter writer{*queue, file};
};

// Every worker line of a file once and whole, each thread's in its own
// order.
void expectEveryLineOnceInOrder(const std::string& file, const Burst& burst) {
  std::vector<int> next(std::size_t(burst.threads), 0);
  for (const std::string& line : lines(file)) {
    if (line.find(" w") == std::string::npos) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kFileLine)) << line;
    const int t = std::stoi(m[1]);
    ASSERT_EQ(std::stoi(m[2]), next[std::size_t(t)]) << line;
    ++next[std::size_t(t)];
  }
  for (int t = 0; t < burst.threads; ++t)
    EXPECT_EQ(next[std::size_t(t)], burst.lines) << "thread " << t;
}

class RunLogQueuedTest : public ::testing::Test {
 protected:
  void TearDown() override {
    close();
    setLogSizeLimit(int64_t(1) << 40);
  }
  int open(int64_t limit) {
    setLogSizeLimit(limit);
    std::lock_guard<std::mutex> lock(logMutex());
    return openLogFile(path_, LogWriting::Queued);
  }
  void close() {
    std::lock_guard<std::mutex> lock(logMutex());
    closeLogFile();
  }
  TempFolder dir_;
  std::string path_ = dir_.file("run.txt");
};

// The console shows every line in the order the lines were queued; the
// synchronous form writes that sequence into the file by its rule: before
// a line, a file longer than the limit is replaced by a new one whose
// banner carries the stamp and thread id of that line. The file must be
// exactly what that rule leaves.
TEST_F(RunLogQueuedTest, EightThreadsWithRotationGiveTheSynchronousFile) {
  constexpr int64_t kLimit = 64 * 1024;
  const int opener = platform::threadId();
  testing::internal::CaptureStdout();
  ASSERT_EQ(open(kLimit), 0);
  Burst burst{8, 400};
  burst.run();
  close();
  const std::string console = testing::internal::GetCapturedStdout();
  const std::string file = readAll(path_);

  const std::vector<std::string> got = lines(file);
  ASSERT_GT(got.size(), 4u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      got[1], m, std::regex("(" + kStamp + R"() \[(\d+)\] Open log file name = .*)")));
  const std::string bannerStamp = m[1];
  const int bannerId = std::stoi(m[2]);
  const std::size_t bannerSize = got[0].size() + got[1].size() + got[2].size() + 3;
  auto bannerSizeFor = [&](int id) {
    return bannerSize - 2 * threadIdText(bannerId).size() + 2 * threadIdText(id).size();
  };

  // The synchronous rule over the console's sequence.
  std::vector<std::string> fileLines;
  std::vector<int> lineIds;
  std::vector<std::string> lineStamps;
  std::vector<int> next(8, 0);
  for (const std::string& line : lines(console)) {
    ASSERT_TRUE(std::regex_match(line, m, kConsoleLine)) << line;
    const int t = std::stoi(m[3]);
    ASSERT_EQ(std::stoi(m[4]), next[std::size_t(t)]++) << line;
    const int id = burst.ids[std::size_t(t)];
    fileLines.push_back(std::string(m[1]) + " " + threadIdText(id) + " " + std::string(m[2]) +
                        "\n");
    lineIds.push_back(id);
    lineStamps.push_back(m[1]);
  }
  ASSERT_EQ(fileLines.size(), std::size_t(8 * 400));
  int64_t position = int64_t(bannerSizeFor(opener));
  std::size_t kept = 0;
  int rotations = 0;
  for (std::size_t i = 0; i < fileLines.size(); ++i) {
    if (position > kLimit) {
      position = int64_t(bannerSizeFor(lineIds[i]));
      kept = i;
      ++rotations;
    }
    position += int64_t(fileLines[i].size());
  }
  ASSERT_GE(rotations, 2);
  EXPECT_EQ(bannerStamp, lineStamps[kept]);
  EXPECT_EQ(bannerId, lineIds[kept]);
  std::string expected;
  for (std::size_t i = kept; i < fileLines.size(); ++i) expected += fileLines[i];
  const std::string body = file.substr(bannerSize);
  ASSERT_GT(body.size(), expected.size());
  EXPECT_EQ(body.substr(0, expected.size()), expected);
  EXPECT_TRUE(
      std::regex_match(body.substr(expected.size()),
                       std::regex(kStamp + R"( \$\$\$\$\$\$日志文件关闭\$\$\$\$\$\$\$\n)")));
}

TEST_F(RunLogQueuedTest, AFullQueueMakesTheCallerWaitAndLosesNothing) {
  OwnRunLog own;
  ASSERT_EQ(own.writer.open(path_, LogWriting::Queued), 0);
  own.writer.hold(true);
  const std::string payload(200, 'p');
  constexpr int kLines = 10000;  // more than the queue holds
  std::atomic<bool> done{false};
  testing::internal::CaptureStdout();
  std::thread writer([&] {
    const int id = platform::threadId();
    for (int i = 0; i < kLines; ++i) {
      const std::string message = "w0-" + std::to_string(i) + " " + payload + " end\n";
      own.writer.write(message.data(), message.size(), id);
    }
    done = true;
  });
  const RunLogQueue& queue = *own.queue;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (queue.head() - queue.tail() < RunLogQueue::kCapacity - 1024 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_LE(queue.head() - queue.tail(), RunLogQueue::kCapacity);
  EXPECT_FALSE(done.load());
  EXPECT_EQ(lines(readAll(path_)).size(), 3u) << "only the banner while the writer is held";
  own.writer.hold(false);
  writer.join();
  own.writer.close();
  testing::internal::GetCapturedStdout();
  Burst one{1, kLines};
  std::string file = readAll(path_);
  expectEveryLineOnceInOrder(file, one);
  EXPECT_EQ(lines(file).size(), std::size_t(3 + kLines + 1));
}

// Lines queued while the writer is held: a close writes every one, then the
// closing line; the crash write-out writes them at once, and the writer's
// later passes add none of them again.
TEST_F(RunLogQueuedTest, LinesQueuedBehindAHeldWriterReachTheFileOnceAtACloseOrACrash) {
  for (const bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "crash write-out, then close" : "close");
    OwnRunLog own;
    TempFolder dir;
    const std::string path = dir.file("held.txt");
    ASSERT_EQ(own.writer.open(path, LogWriting::Queued), 0);
    own.writer.hold(true);
    testing::internal::CaptureStdout();
    Burst burst{8, 300, &own.writer};
    burst.run();
    EXPECT_EQ(lines(readAll(path)).size(), 3u) << "only the banner while the writer is held";
    if (crash) {
      ASSERT_TRUE(own.writer.beginCrashWrite());
      own.writer.endCrashWrite();
      const std::string written = readAll(path);
      expectEveryLineOnceInOrder(written, burst);
      EXPECT_EQ(lines(written).size(), std::size_t(3 + 8 * 300));
      own.writer.hold(false);
    }
    own.writer.close();
    testing::internal::GetCapturedStdout();
    const std::string file = readAll(path);
    expectEveryLineOnceInOrder(file, burst);
    const std::vector<std::string> got = lines(file);
    ASSERT_EQ(got.size(), std::size_t(3 + 8 * 300 + 1));
    EXPECT_TRUE(std::regex_match(
        got.back(), std::regex(kStamp + R"( \$\$\$\$\$\$日志文件关闭\$\$\$\$\$\$\$)")));
  }
}

// Threads that log inside hand-overs of 1 to 40 lines (a few past the
// gathering limit, one with a message too long for the queue): every line
// once, each thread's in order, each hand-over's lines together.
TEST_F(RunLogQueuedTest, HandOversKeepEveryLineInOrderAndEachBatchTogether) {
  ASSERT_EQ(open(int64_t(1) << 40), 0);
  constexpr int kThreads = 8, kLines = 600;
  testing::internal::CaptureStdout();
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([t] {
      for (int i = 0; i < kLines;) {
        RunLogHandOver handOver;
        const int batch = t == 0 && i == 0 ? 400 : 1 + (i * 7 + t) % 40;
        for (int k = 0; k < batch && i < kLines; ++k, ++i) {
          RunLogHandOver nested;  // only the outermost hands over
          const std::size_t size =
              t == 1 && i == 5 ? RunLogQueue::kMaxMessage + 10 : std::size_t(200 + i % 90);
          writeLogLine("w%d-%d b%d %s end\n", t, i, i - k, std::string(size, 'p').c_str());
        }
      }
    });
  for (auto& w : workers) w.join();
  close();
  const std::string console = testing::internal::GetCapturedStdout();
  const std::string file = readAll(path_);
  std::vector<int> next(kThreads, 0);
  int previousThread = -1, previousBatch = -1;
  bool afterLong = false;
  // Entries, not lines: the long message is cut in the file without its
  // line end.
  const std::regex entry(kStamp + R"( \[\d{6,}\] w(\d)-(\d+) b(\d+) p)");
  for (std::sregex_iterator it(file.begin(), file.end(), entry), end; it != end; ++it) {
    const std::smatch& m = *it;
    const std::string text = m.str();
    const int t = std::stoi(m[1]), i = std::stoi(m[2]), batch = std::stoi(m[3]);
    ASSERT_EQ(i, next[std::size_t(t)]++) << text.substr(0, 80);
    // A batch's first line starts it; its others follow it directly,
    // unless the batch was long enough to be handed over in parts or held
    // the long message (written by its caller after the batch's first part).
    // The long message goes into the file between two passes of the
    // writer, which may end inside another thread's batch.
    const bool inParts = (t == 0 && batch == 0) || (t == 1 && batch == 2);
    if (i != batch && !inParts && !afterLong) {
      EXPECT_TRUE(t == previousThread && batch == previousBatch) << text.substr(0, 80);
    }
    previousThread = t;
    previousBatch = batch;
    afterLong = t == 1 && i == 5;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[std::size_t(t)], kLines) << t;
  EXPECT_NE(console.find("w1-5 b2 "), std::string::npos);
}

// A hand-over larger than the whole queue, begun while the writer sleeps
// for want of lines: nothing is lost.
TEST_F(RunLogQueuedTest, AHandOverLargerThanTheQueueLosesNothing) {
  ASSERT_EQ(open(int64_t(1) << 40), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the writer falls asleep
  testing::internal::CaptureStdout();
  constexpr int kLines = 3 * int(RunLogQueue::kCapacity / 256);
  std::thread worker([] {
    RunLogHandOver handOver;
    const std::string payload(200, 'p');
    for (int i = 0; i < kLines; ++i) writeLogLine("w0-%d %s end\n", i, payload.c_str());
  });
  worker.join();
  close();
  testing::internal::GetCapturedStdout();
  Burst one{1, kLines};
  expectEveryLineOnceInOrder(readAll(path_), one);
}

// The door service's stop: every line queued before it is in the file,
// followed by the closing line, and the writer thread is gone.
TEST(RunLogServiceStopTest, AStopRightAfterABurstWritesEveryLineThenTheClosingLine) {
  TempFolder dir;
  const std::string before = platform::currentFolder();
  ASSERT_TRUE(platform::setCurrentFolder(dir.path()));
  ASSERT_EQ(openServiceRunLog(int64_t(1) << 40, false), 0);
  EXPECT_EQ(writerThreads(), 1);
  testing::internal::CaptureStdout();
  Burst burst{8, 300};
  burst.run();
  closeServiceRunLog();
  testing::internal::GetCapturedStdout();
  platform::setCurrentFolder(before);
  // A joined thread may stay listed for a moment after its join.
  for (int i = 0; i < 100 && writerThreads() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(writerThreads(), 0);

  const std::string file = readAll(dir.file(testfiles::u8s(u8"log/运行日志.txt")));
  expectEveryLineOnceInOrder(file, burst);
  const std::vector<std::string> got = lines(file);
  ASSERT_EQ(got.size(), std::size_t(3 + 8 * 300 + 1));
  EXPECT_TRUE(std::regex_match(got.back(),
                               std::regex(kStamp + R"( \$\$\$\$\$\$日志文件关闭\$\$\$\$\$\$\$)")));
}

}  // namespace
