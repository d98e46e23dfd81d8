// Runs tavok-host the way a user or a script does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::regex kBuildText(
    R"(^2065,[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4},[0-9]{2}:[0-9]{2}:[0-9]{2}$)");

std::string buildDir() {
  const char* dir = std::getenv("TAVOK_BUILD_DIR");
  return dir != nullptr ? dir : ".";
}
std::string hostProgram() { return buildDir() + "/host/tavok-host"; }
std::string libraryOption() { return "--library '" + buildDir() + "/libtavok.so'"; }

// Runs a shell command and returns its standard output split into lines.
std::vector<std::string> outputLines(const std::string& command) {
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  pclose(pipe);
  std::istringstream in(output);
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
    execl(host.c_str(), "tavok-host", "--library", library.c_str(),
          static_cast<char*>(nullptr));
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

}  // namespace
