// Runs tavok-host the way a user or a script does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ServingHostProcess.h"
#include "SimController.h"
#include "SimSite.h"
#include "SiteFixture.h"

namespace {

using site::buildDir;

namespace fs = std::filesystem;

const std::regex kBuildText(
    R"(^2065,[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4},[0-9]{2}:[0-9]{2}:[0-9]{2}$)");

std::string hostProgram() { return buildDir() + "/host/tavok-host"; }
std::string libraryOption() { return "--library '" + buildDir() + "/libtavok.so'"; }

// Runs a shell command and returns its standard output split into lines.
std::vector<std::string> outputLines(const std::string& command) {
  std::vector<std::string> lines;
  std::istringstream in(site::runCommand(command).output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool anyMatches(const std::vector<std::string>& lines, const std::regex& pattern) {
  for (const std::string& line : lines) {
    if (std::regex_match(line, pattern)) return true;
  }
  return false;
}

TEST(HostProgram, CallPrintsTheBuildText) {
  std::vector<std::string> lines =
      outputLines("'" + hostProgram() + "' " + libraryOption() + " --call 99 \"\"");
  EXPECT_TRUE(anyMatches(lines, kBuildText));
}

TEST(HostProgram, LinesOnStandardInputPrintTheirResultsInOrder) {
  std::vector<std::string> lines =
      outputLines("printf '91|1500\\n99\\nnot a command\\n91|abc\\n20|x|y\\n99|' | '" +
                  hostProgram() + "' " + libraryOption() + " 2>/dev/null");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "OK-NONE-Success");
  EXPECT_TRUE(std::regex_match(lines[1], kBuildText)) << lines[1];
  EXPECT_EQ(lines[2], "FAILED-NONE-Bad parameter");
  EXPECT_EQ(lines[3], "FAILED-NONE-Unknown cmdcode");
  EXPECT_TRUE(std::regex_match(lines[4], kBuildText)) << lines[4];  // last line without '\n'
}

TEST(HostProgram, FindsTheLibraryBesideItself) {
  fs::path site = fs::temp_directory_path() / ("tavok-host-site-" + std::to_string(getpid()));
  fs::create_directories(site);
  fs::copy_file(hostProgram(), site / "tavok-host", fs::copy_options::overwrite_existing);
  fs::copy_file(buildDir() + "/libtavok.so", site / "libtavok.so",
                fs::copy_options::overwrite_existing);
  // Started from another folder: the library is found by the program's own.
  std::vector<std::string> lines =
      outputLines("cd / && '" + (site / "tavok-host").string() + "' --call 91 1500");
  fs::remove_all(site);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "OK-NONE-Success");
}

TEST(HostProgram, CtrlCEndsItCleanly) {
  int toHost[2];
  int fromHost[2];
  ASSERT_EQ(pipe(toHost), 0);
  ASSERT_EQ(pipe(fromHost), 0);
  std::string library = buildDir() + "/libtavok.so";
  std::string host = hostProgram();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(toHost[0], STDIN_FILENO);
    dup2(fromHost[1], STDOUT_FILENO);
    close(toHost[1]);
    close(fromHost[0]);
    execl(host.c_str(), "tavok-host", "--library", library.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(toHost[0]);
  close(fromHost[1]);
  // Once a result is printed the host is inside its input loop.
  ASSERT_EQ(write(toHost[1], "99|\n", 4), 4);
  FILE* out = fdopen(fromHost[0], "r");
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, out), nullptr);
  EXPECT_TRUE(std::regex_search(line, std::regex("^2065,")));
  kill(pid, SIGINT);  // stdin stays open: only the signal can end it
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fclose(out);
  close(toHost[1]);
}

// tavok-host --serve in a folder of its own with the library beside it and a
// config.ini that names a free port; its standard output collected whole.
class ServingHost {
 public:
  ServingHost() {
    char pattern[] = "/tmp/tavok-host-serve-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    fs::copy_file(hostProgram(), folder_ / "tavok-host");
    fs::copy_file(buildDir() + "/libtavok.so", folder_ / "libtavok.so");
    port_ = site::freePort();
    std::ofstream(folder_ / "config.ini")
        << "[net]\r\nport=" << port_ << "\r\nantiback-service-port=0\r\nthread-cnt=3\r\n";
    host_.start(folder_);
  }
  ~ServingHost() {
    finish();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  bool started() const { return host_.started(); }
  int port() const { return port_; }
  void send(const std::string& lines) { host_.send(lines); }
  // Waits until the output holds `needle`, at most `limit`.
  bool waitForOutput(const std::string& needle, std::chrono::milliseconds limit) {
    return host_.waitForOutput(needle, limit);
  }
  std::string outputSoFar() { return host_.output(); }
  // Ends the input (the host stops the service and ends) and returns the
  // whole output as lines.
  std::vector<std::string> finish() {
    host_.finish();
    std::vector<std::string> lines;
    std::istringstream in(host_.output());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  fs::path folder_;
  int port_ = 0;
  ServingHostProcess host_;
};

// Results and reports go to the same output as the library's log echo,
// which other library threads write meanwhile: each still comes out as a
// line of its own.
TEST(HostProgram, EveryLineIsWholeWhileTheLibraryEchoesItsLog) {
  ServingHost host;
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.waitForOutput("OK-NONE-Success\n", std::chrono::seconds(10)))
      << host.outputSoFar();
  constexpr int kResults = 10000, kRecords = 300;
  std::atomic<bool> sent{false};
  std::thread controller([&] {
    tavoksim::SimController c(
        site::controllerAt(host.port(), 0x7F003301, tavoksim::Transport::Tcp));
    if (!c.open()) return;
    for (int n = 0; n < kRecords; ++n)
      c.sendDeviceFrame(tavoksim::DeviceFrameKind::CardRecord, uint32_t(n),
                        std::to_string(20000000 + n) + "|F1|DEV01|0|2024-05-06 07:08:09|1|2|1|d");
    c.waitFor([&](const auto& r) { return r.size() > std::size_t(kRecords); },
              std::chrono::seconds(20));
    sent = true;
  });
  std::string commands;
  for (int i = 0; i < kResults; ++i) commands += "99|\n";
  host.send(commands);
  controller.join();
  ASSERT_TRUE(sent);
  host.send("99|\n");
  std::vector<std::string> lines = host.finish();

  const std::regex report(R"(^2\t[0-9]{10}\|2[0-9]{7}\|F1\|DEV01\|.*\|127\.0\.51\.1:[0-9]+$)");
  int results = 0, reports = 0;
  const std::regex reportInside(R"(.+\t[0-9]{10}\|2[0-9]{7}\|)");
  std::vector<std::string> mixed;
  for (const std::string& line : lines) {
    if (std::regex_match(line, kBuildText)) ++results;
    if (std::regex_match(line, report)) ++reports;
    const bool spoiltResult = line.rfind("2065,", 0) == 0 && !std::regex_match(line, kBuildText);
    const bool spoiltReport =
        !std::regex_match(line, report) && std::regex_search(line, reportInside);
    if ((spoiltResult || spoiltReport) && mixed.size() < 5) mixed.push_back(line);
  }
  EXPECT_TRUE(mixed.empty()) << "a line with another inside: "
                             << (mixed.empty() ? std::string() : mixed.front());
  EXPECT_EQ(results, kResults + 1);
  EXPECT_EQ(reports, kRecords);
}

// A controller's text may hold control bytes (an escape sequence, a tab);
// tavok-host prints them escaped, so they can neither split the line nor
// act on a terminal.
TEST(HostProgram, ControlBytesInReportsArePrintedEscaped) {
  ServingHost host;
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.waitForOutput("OK-NONE-Success\n", std::chrono::seconds(10)))
      << host.outputSoFar();
  tavoksim::SimController c(site::controllerAt(host.port(), 0x7F003302, tavoksim::Transport::Tcp));
  ASSERT_TRUE(c.open());
  ASSERT_TRUE(c.sendDeviceFrame(tavoksim::DeviceFrameKind::SignalChange, 0, "1|\x1b[2J\t\\x|2024"));
  const std::string expected = "11\t1|\\x1b[2J\\t\\\\x|2024|" + c.managedKey();
  EXPECT_TRUE(host.waitForOutput(expected + "\n", std::chrono::seconds(10)));
  c.close();
  std::vector<std::string> lines = host.finish();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 1);
}

}  // namespace
