// Runs tavok-host the way a user or a script does.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
// config.ini that names a free port (the minimal one, or the sample's with
// its SQLite storage); its standard output collected whole.
class ServingHost {
 public:
  explicit ServingHost(ServingHostProcess::Launch launch = {}, bool sampleConfig = false) {
    char pattern[] = "/tmp/tavok-host-serve-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    fs::copy_file(hostProgram(), folder_ / "tavok-host");
    fs::copy_file(buildDir() + "/libtavok.so", folder_ / "libtavok.so");
    port_ = site::freePort();
    if (sampleConfig) {
      std::string config = site::sourceFile("config/config.ini");
      site::replaceLine(config, "port=50000", "port=" + std::to_string(port_));
      std::ofstream(folder_ / "config.ini") << config;
    } else {
      std::ofstream(folder_ / "config.ini")
          << "[net]\r\nport=" << port_ << "\r\nantiback-service-port=0\r\nthread-cnt=3\r\n";
    }
    host_.start(folder_, {}, launch);
  }
  ~ServingHost() {
    finish();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  bool started() const { return host_.started(); }
  int port() const { return port_; }
  const fs::path& folder() const { return folder_; }
  void send(const std::string& lines) { host_.send(lines); }
  void signal(int number) { host_.signal(number); }
  bool running() { return host_.running(); }
  // Waits until the output holds `needle`, at most `limit`.
  bool waitForOutput(const std::string& needle, std::chrono::milliseconds limit) {
    return host_.waitForOutput(needle, limit);
  }
  std::string outputSoFar() { return host_.output(); }
  // Ends the input (the host stops the service and ends) and returns the
  // whole output as lines.
  std::vector<std::string> finish() {
    status_ = host_.finish();
    std::vector<std::string> lines;
    std::istringstream in(host_.output());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The wait status of the ended host.
  int status() const { return status_; }

 private:
  fs::path folder_;
  int port_ = 0;
  int status_ = -1;
  ServingHostProcess host_;
};

bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// Under a service manager standard input is /dev/null: --until-signal serves
// on until SIGTERM, SIGINT or SIGHUP, then stops the service and exits 0.
TEST(HostProgram, UntilSignalServesWithInputAtDevNullUntilAStopSignal) {
  for (int stopSignal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(stopSignal));
    ServingHostProcess::Launch launch;
    launch.arguments = {"--serve", "--until-signal"};
    launch.inputFromDevNull = true;
    ServingHost host(launch);
    ASSERT_TRUE(host.waitForOutput("OK-NONE-Success\n", std::chrono::seconds(10)))
        << host.outputSoFar();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(host.running()) << host.outputSoFar();
    tavoksim::SimController c(
        site::controllerAt(host.port(), 0x7F003303, tavoksim::Transport::Tcp));
    ASSERT_TRUE(c.open());
    ASSERT_TRUE(c.sendDeviceFrame(tavoksim::DeviceFrameKind::SignalChange, 0, "1|2|2024"));
    EXPECT_TRUE(host.waitForOutput("11\t1|2|2024|", std::chrono::seconds(10)));
    c.close();
    host.signal(stopSignal);
    std::vector<std::string> lines = host.finish();
    EXPECT_TRUE(exitedWith(host.status(), 0)) << host.status();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "OK-NONE-Success");  // the stop's result
  }
}

// A script or a service manager learns from the exit status that the start
// or a command failed.
TEST(HostProgram, ExitStatusSaysWhetherTheStartAndTheCallsSucceeded) {
  struct Case {
    std::string arguments;
    int status;
    std::string lastLine;
  };
  const std::vector<Case> cases = {
      {"--call 91 1500", 0, "OK-NONE-Success"},
      {"--call 91 abc", 1, "FAILED-NONE-Bad parameter"},
      {"--call 91 abc --call 91 1500", 1, "OK-NONE-Success"},
      {"--call 20 x", 1, "FAILED-NONE-Unknown cmdcode"},
  };
  for (const Case& c : cases) {
    const site::CommandRun run =
        site::runCommand("'" + hostProgram() + "' " + libraryOption() + " " + c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    EXPECT_NE(run.output.find(c.lastLine + "\n"), std::string::npos) << c.arguments;
  }

  // The service port taken by another socket: the start fails.
  const int port = site::freePort();
  const int taken = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  char pattern[] = "/tmp/tavok-host-taken-XXXXXX";
  const fs::path folder = ::mkdtemp(pattern);
  fs::copy_file(buildDir() + "/libtavok.so", folder / "libtavok.so");
  std::ofstream(folder / "config.ini")
      << "[net]\r\nport=" << port << "\r\nantiback-service-port=0\r\n";
  const site::CommandRun run =
      site::runCommand("cd / && timeout 60 '" + hostProgram() + "' --library '" +
                       (folder / "libtavok.so").string() + "' --serve --until-signal </dev/null");
  close(taken);
  fs::remove_all(folder);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("FAILED-NONE-Port already in use\n"), std::string::npos) << run.output;
}

// With --quiet every line is a result or a report; the run log still goes
// to its file.
TEST(HostProgram, QuietPrintsReportsAndResultsOnly) {
  ServingHostProcess::Launch launch;
  launch.arguments = {"--serve", "--quiet"};
  ServingHost host(launch);
  ASSERT_TRUE(host.waitForOutput("OK-NONE-Success\n", std::chrono::seconds(10)))
      << host.outputSoFar();
  tavoksim::SimController c(site::controllerAt(host.port(), 0x7F003304, tavoksim::Transport::Tcp));
  ASSERT_TRUE(c.open());
  for (uint32_t n = 0; n < 5; ++n)
    ASSERT_TRUE(c.sendDeviceFrame(
        tavoksim::DeviceFrameKind::CardRecord, n,
        std::to_string(30000000 + n) + "|F1|DEV01|0|2024-05-06 07:08:09|1|2|1|d"));
  ASSERT_TRUE(c.waitFor([](const auto& r) { return r.size() > 5; }, std::chrono::seconds(20)));
  c.close();
  host.send("99|\n");
  std::vector<std::string> lines = host.finish();
  EXPECT_TRUE(exitedWith(host.status(), 0));

  const std::regex report(R"(^[0-9]+\t.*\|127\.0\.51\.4:[0-9]+$)");
  const std::regex result(R"(^(OK|FAILED)-.*$)");
  int reports = 0;
  for (const std::string& line : lines) {
    if (std::regex_match(line, report)) {
      ++reports;
      continue;
    }
    EXPECT_TRUE(std::regex_match(line, result) || std::regex_match(line, kBuildText)) << line;
  }
  EXPECT_EQ(reports, 5);
  ASSERT_EQ(lines.size(), 5u + 3u);  // start, 99, stop
  std::ifstream log(host.folder() / "log" / reinterpret_cast<const char*>(u8"运行日志.txt"));
  const std::string logText{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
  EXPECT_NE(logText.find("open service port"), std::string::npos);
}

// A closed terminal or SSH session sends SIGHUP: the host stops the service
// as for SIGTERM, and every record the controller was told is taken is in
// the database.
TEST(HostProgram, HangUpStoresEveryAcknowledgedRecord) {
  ServingHost host({}, true);
  ASSERT_TRUE(host.waitForOutput("OK-NONE-Success\n", std::chrono::seconds(10)))
      << host.outputSoFar();
  tavoksim::SimController c(site::controllerAt(host.port(), 0x7F003305, tavoksim::Transport::Tcp));
  ASSERT_TRUE(c.open());
  constexpr uint32_t kRecords = 5;
  for (uint32_t n = 1; n <= kRecords; ++n)
    ASSERT_TRUE(c.sendDeviceFrame(
        tavoksim::DeviceFrameKind::CardRecord, n,
        std::to_string(40000000 + n) + "|F1|DEV01|0|2024-05-06 07:08:09|1|2|1|d|1|0||x|||1"));
  const auto acknowledgements = [](const std::vector<tavoksim::Received>& got) {
    return std::count_if(got.begin(), got.end(),
                         [](const auto& r) { return r.frame && r.frame->command == 0x44; });
  };
  c.waitFor([&](const auto& got) { return acknowledgements(got) >= long(kRecords); },
            std::chrono::seconds(20));
  const long acknowledged = acknowledgements(c.received());
  ASSERT_GT(acknowledged, 0);
  c.close();
  host.signal(SIGHUP);
  host.finish();
  EXPECT_TRUE(exitedWith(host.status(), 0)) << host.status();
  const std::vector<std::string> rows =
      site::sqliteRows((host.folder() / "data" / "records.db").string(),
                       "select count(*) from records where card_no like '4000000%'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], std::to_string(acknowledged));
}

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
