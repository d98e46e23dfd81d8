#include <ace/Log_Msg.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <thread>
#include <vector>

#include "platform/Paths.h"
#include "platform/TextCodec.h"
#include "platform/Threads.h"
#include "support/TestFiles.h"
#include "utility/config/Config.h"
#include "utility/config/ProcessSettings.h"
#include "utility/log/AceLogBridge.h"
#include "utility/log/RunLog.h"
#include "utility/text/PathHelpers.h"

using namespace tavok;

namespace {

using testfiles::lines;
using testfiles::readAll;
using testfiles::TempFolder;

const std::string kStamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";

std::string tidText() {
  char text[32];
  std::snprintf(text, sizeof text, "[%06d]", platform::threadId());
  return text;
}

class RunLogTest : public ::testing::Test {
 protected:
  void SetUp() override { setLogSizeLimit(int64_t(1) << 40); }
  void TearDown() override {
    std::lock_guard<std::mutex> lock(logMutex());
    closeLogFile();
  }
  int open(const std::string& path) {
    std::lock_guard<std::mutex> lock(logMutex());
    return openLogFile(path);
  }
  void close() {
    std::lock_guard<std::mutex> lock(logMutex());
    closeLogFile();
  }
  TempFolder dir_;
};

TEST_F(RunLogTest, BannerLinesAndClosingLine) {
  std::string path = dir_.file("run.txt");
  ASSERT_EQ(open(path), 0);
  writeLogLine("hello %d\n", 5);
  close();
  std::vector<std::string> got = lines(readAll(path));
  ASSERT_EQ(got.size(), 5u);
  EXPECT_TRUE(std::regex_match(got[0], std::regex(kStamp + " ={59}")));
  EXPECT_TRUE(
      std::regex_match(got[1], std::regex(kStamp + " \\[\\d{6,}\\] Open log file name = .*")));
  EXPECT_NE(got[1].find(tidText()), std::string::npos);
  EXPECT_NE(got[1].find("Open log file name = " + path + "，进程ID=" + std::to_string(getpid())),
            std::string::npos);
  EXPECT_TRUE(std::regex_match(
      got[2],
      std::regex(kStamp + " \\[\\d{6,}\\] tavok sdk build=2065 time=.+ \\d\\d:\\d\\d:\\d\\d")));
  EXPECT_TRUE(std::regex_match(got[3], std::regex(kStamp + " \\[\\d{6,}\\] hello 5")));
  EXPECT_NE(got[3].find(tidText() + " hello 5"), std::string::npos);
  EXPECT_TRUE(std::regex_match(
      got[4], std::regex(kStamp + " \\$\\$\\$\\$\\$\\$日志文件关闭\\$\\$\\$\\$\\$\\$\\$")));
}

TEST_F(RunLogTest, OpenFailureLeavesConsoleOnly) {
  EXPECT_EQ(open(dir_.file("missing-folder/run.txt")), -1);
  testing::internal::CaptureStdout();
  writeLogLine("still %s\n", "here");
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(console, std::regex(kStamp + " still here\n")));
}

TEST_F(RunLogTest, LongLineIsCutInFileAndWholeOnConsoleInUtf8) {
  std::string path = dir_.file("run.txt");
  ASSERT_EQ(open(path), 0);
  std::string longText(2000, 'x');
  testing::internal::CaptureStdout();
  writeLogLine("%s", longText.c_str());
  writeLogLine("中文%d\n", 1);
  std::string console = testing::internal::GetCapturedStdout();
  close();

  std::string file = readAll(path);
  std::string prefix = tidText() + " ";
  std::size_t at = file.find(prefix + "x");
  ASSERT_NE(at, std::string::npos);
  std::size_t body = at + prefix.size();
  EXPECT_EQ(file.substr(body, 1023), std::string(1023, 'x'));
  EXPECT_NE(file[body + 1023], 'x');  // the next line's time follows
  EXPECT_NE(file.find(prefix + "中文1\n"), std::string::npos);

  // Console: whole text, no thread id, UTF-8.
  EXPECT_NE(console.find(longText), std::string::npos);
  EXPECT_EQ(console.find(tidText()), std::string::npos);
  EXPECT_NE(console.find(testfiles::u8s(u8"中文1\n")), std::string::npos);
  EXPECT_EQ(console.find("中文1\n"), std::string::npos);
}

TEST_F(RunLogTest, LimitZeroRotatesOnEveryLine) {
  std::string path = dir_.file("run.txt");
  setLogSizeLimit(0);
  ASSERT_EQ(open(path), 0);
  for (int i = 0; i < 5; ++i) writeLogLine("line %d\n", i);
  std::vector<std::string> got = lines(readAll(path));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_NE(got[1].find("Open log file name ="), std::string::npos);
  EXPECT_NE(got[3].find("] line 4"), std::string::npos);
}

TEST_F(RunLogTest, RotationReopensTheSameFileAfterTheCurrentFolderMoved) {
  std::string before = platform::currentFolder();
  ASSERT_TRUE(platform::setCurrentFolder(dir_.path()));
  ASSERT_EQ(::mkdir(dir_.file("log").c_str(), 0700), 0);
  ASSERT_EQ(open(".\\log\\run.txt"), 0);
  ASSERT_TRUE(platform::setCurrentFolder("/tmp"));
  setLogSizeLimit(0);
  writeLogLine("after move\n");
  platform::setCurrentFolder(before);
  std::vector<std::string> got = lines(readAll(dir_.file("log/run.txt")));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_NE(got[1].find("Open log file name = .\\log\\run.txt"), std::string::npos);
  EXPECT_NE(got[3].find("after move"), std::string::npos);
}

TEST_F(RunLogTest, ConcurrentWritersNeverInterleave) {
  std::string path = dir_.file("run.txt");
  ASSERT_EQ(open(path), 0);
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::string payload(300, 'p');
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) writeLogLine("w%d-%d %s end\n", t, i, payload.c_str());
    });
  for (auto& th : threads) th.join();
  testing::internal::GetCapturedStdout();
  close();

  std::regex line(kStamp + " \\[(\\d{6,})\\] w(\\d)-(\\d+) p{300} end");
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::string> tidOf(kThreads);
  int count = 0;
  for (const std::string& text : lines(readAll(path))) {
    if (text.find(" w") == std::string::npos) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    int t = std::stoi(m[2]);
    if (tidOf[t].empty()) tidOf[t] = m[1];
    EXPECT_EQ(tidOf[t], m[1]);  // one id per writing thread
    seen[t].push_back(std::stoi(m[3]));
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t].size(), std::size_t(kLines));
}

TEST_F(RunLogTest, FunctionTraceLogsStartAndStop) {
  std::string path = dir_.file("run.txt");
  ASSERT_EQ(open(path), 0);
  { FunctionTrace trace("Msg_Thread_Pool::svc", "services.cpp", 42); }
  close();
  std::string file = readAll(path);
  std::string tail = "threadId=" + std::to_string(platform::threadId()) +
                     ",name=Msg_Thread_Pool::svc,file=services.cpp,line=42\n";
  std::size_t start = file.find("function start called, " + tail);
  std::size_t stop = file.find("function stop  called, " + tail);
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(stop, std::string::npos);
  EXPECT_LT(start, stop);
}

TEST_F(RunLogTest, AceOutputReachesTheRunLog) {
  std::string path = dir_.file("run.txt");
  ASSERT_EQ(open(path), 0);
  installAceLogBridge();
  testing::internal::CaptureStderr();
  ACE_DEBUG((LM_INFO, ACE_TEXT("reactor says %d\n"), 7));
  std::string err = testing::internal::GetCapturedStderr();
  removeAceLogBridge();
  close();
  EXPECT_NE(readAll(path).find(tidText() + " reactor says 7\n"), std::string::npos);
  EXPECT_EQ(err.find("reactor says"), std::string::npos);
}

// Service start and its settings, read from the host program's config.ini.
class ServiceRunLogTest : public RunLogTest {
 protected:
  void SetUp() override {
    RunLogTest::SetUp();
    before_ = platform::currentFolder();
    ASSERT_TRUE(platform::setCurrentFolder(dir_.path()));
    setProgramFolder(ProgramFolder(dir_.path()));
  }
  void TearDown() override {
    closeServiceRunLog();
    setDebugOutput(false);
    platform::setCurrentFolder(before_);
    setProgramFolder(ProgramFolder::ofHostProgram());
    RunLogTest::TearDown();
  }
  void configure(const std::string& options) {
    testfiles::writeAll(dir_.file("config.ini"), "[options]\n" + options);
  }
  std::string logPath() const { return dir_.file(testfiles::u8s(u8"log/运行日志.txt")); }
  // As the door service opens it: with the load-time settings.
  static int openWithLoadTimeSettings() {
    const LoadTimeSettings settings = readLoadTimeSettings();
    return openServiceRunLog(settings.logSizeLimit, settings.debugEnabledSetting != 0);
  }
  std::string before_;
};

TEST_F(ServiceRunLogTest, DebugModeWritesNoFile) {
  configure("tavok-debug-enabled=1\n");
  EXPECT_EQ(openWithLoadTimeSettings(), 0);
  EXPECT_TRUE(debugOutput());
  testing::internal::CaptureStdout();
  writeLogLine("DEBUG：only here\n");
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(
      std::regex_match(console, std::regex(kStamp + testfiles::u8s(u8" DEBUG：only here\n"))));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("log")));
}

TEST_F(ServiceRunLogTest, StartDeletesOnlyLogsLargerThan100MiB) {
  configure("log-file-max-size=2\n");
  struct Case {
    int64_t size;
    bool kept;
  };
  const Case cases[] = {{104857600, true},
                        {104857601, false},
                        {int64_t(3) << 30, false},
                        {(int64_t(4) << 30) + 50 * 1048576, false}};
  ASSERT_EQ(::mkdir(dir_.file("log").c_str(), 0700), 0);
  for (const Case& c : cases) {
    {
      std::FILE* f = std::fopen(logPath().c_str(), "w");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(::ftruncate(fileno(f), c.size), 0);
      std::fclose(f);
    }
    ASSERT_EQ(openWithLoadTimeSettings(), 0);
    closeServiceRunLog();
    int64_t after = static_cast<int64_t>(std::filesystem::file_size(logPath()));
    if (c.kept)
      EXPECT_GT(after, c.size) << c.size;
    else
      EXPECT_LT(after, 4096) << c.size;
  }
  EXPECT_EQ(logSizeLimit(), 2 * 1048576);
  EXPECT_FALSE(debugOutput());
}

}  // namespace
