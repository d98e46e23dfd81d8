// A site for end-to-end tests: a temporary run folder holding a copy of the
// built library and its config.ini, made the current folder, the library
// loaded with dlopen as a host loads it, and a callback that records every
// report. Each test runs in a process of its own (ctest), so one load per
// test is a fresh library.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/BuildDir.h"
#include "support/FreePort.h"
#include "tavok/tavok.h"

namespace site {

using CallFn = decltype(&::call);
using FreeFn = decltype(&::freeBuffer);
using Callback = HostCallback;
using SetCallbackFn = decltype(&::setCallback);

struct Report {
  int kind;
  std::string text;
};

// Every report the library made, in order; the callback answers `answer`.
class Reports {
 public:
  static Reports& instance() {
    static Reports reports;
    return reports;
  }
  static int callback(int kind, const char* text) {
    Reports& r = instance();
    std::lock_guard<std::mutex> lock(r.mutex_);
    r.reports_.push_back({kind, text ? text : ""});
    r.changed_.notify_all();
    return r.answer_;
  }
  std::vector<Report> all() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.clear();
  }
  void setAnswer(int answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = answer;
  }
  // Waits until `test` holds for the reports so far, at most `limit`.
  bool waitFor(const std::function<bool(const std::vector<Report>&)>& test,
               std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return test(reports_); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Report> reports_;
  int answer_ = 0;
};

using testsupport::buildDir;

// A file of the source tree, found from this file's own place.
inline std::string sourceFile(const std::string& name) {
  const std::filesystem::path root = std::filesystem::path(__FILE__).parent_path() / "../..";
  std::ifstream in(root / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole line `line` of a configuration text (a test failure
// when it is not there).
inline void replaceLine(std::string& text, const std::string& line, const std::string& with) {
  const std::size_t at = text.find("\n" + line + "\n");
  ASSERT_NE(at, std::string::npos) << line;
  text.replace(at + 1, line.size(), with);
}

// A shell command's standard output and exit code (-1 when it could not
// run or did not exit).
struct CommandRun {
  std::string output;
  int status = -1;
};
inline CommandRun runCommand(const std::string& command) {
  CommandRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    run.output.append(buffer, n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The built tavok-sim with arguments: its output (standard error too) and
// exit code.
inline std::pair<std::string, int> runSim(const std::string& arguments) {
  const CommandRun run = runCommand(buildDir() + "/sim/tavok-sim " + arguments + " 2>&1");
  return {run.output, run.status};
}

// The rows of an SQLite file as "|"-separated lines, read with Python's
// sqlite3 module (python3 is part of the build's packages).
inline std::vector<std::string> sqliteRows(const std::string& file, const std::string& sql) {
  const std::string script =
      "import sqlite3,sys\n"
      "c=sqlite3.connect(sys.argv[1])\n"
      "for r in c.execute(sys.argv[2]): print('|'.join('' if v is None else str(v) for v in "
      "r))\n";
  std::ofstream(file + ".py") << script;
  std::istringstream lines(
      runCommand("python3 '" + file + ".py' '" + file + "' \"" + sql + "\"").output);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  return rows;
}

using testsupport::freePort;

// config.ini text from sections of key=value lines.
using Config = std::map<std::string, std::map<std::string, std::string>>;

inline std::string configText(const Config& config) {
  std::string text;
  for (const auto& [section, keys] : config) {
    text += "[" + section + "]\r\n";
    for (const auto& [key, value] : keys) text += key + "=" + value + "\r\n";
  }
  return text;
}

class Site {
 public:
  // Lays out the folder, makes it current and loads the library from it.
  // The service port is a free one and the area server is off unless the
  // config says otherwise. The folder's name starts with `name` (any bytes
  // but '/').
  explicit Site(Config config = {}, const std::string& name = "tavok-site-") {
    namespace fs = std::filesystem;
    std::string pattern = "/tmp/" + name + "XXXXXX";
    folder_ = ::mkdtemp(pattern.data());
    fs::copy_file(buildDir() + "/libtavok.so", folder_ + "/libtavok.so");
    if (!config["net"].count("port")) config["net"]["port"] = std::to_string(freePort());
    if (!config["net"].count("antiback-service-port")) config["net"]["antiback-service-port"] = "0";
    port_ = std::stoi(config["net"]["port"]);
    writeFile("config.ini", configText(config));
    previousFolder_ = fs::current_path();
    fs::current_path(folder_);
    handle_ = ::dlopen((folder_ + "/libtavok.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return;
    call_ = reinterpret_cast<CallFn>(::dlsym(handle_, "call"));
    free_ = reinterpret_cast<FreeFn>(::dlsym(handle_, "freeBuffer"));
    setCallback_ = reinterpret_cast<SetCallbackFn>(::dlsym(handle_, "setCallback"));
    Reports::instance().clear();
    setCallback_(&Reports::callback);
  }

  ~Site() {
    if (call_) call(1, "");
    if (handle_) ::dlclose(handle_);
    std::error_code ignored;
    std::filesystem::current_path(previousFolder_, ignored);
    if (std::getenv("TAVOK_KEEP_SITE") == nullptr) std::filesystem::remove_all(folder_, ignored);
  }

  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  bool loaded() const { return call_ != nullptr && free_ != nullptr && setCallback_ != nullptr; }

  // Runs a command and returns its result text, released as a host does.
  std::string call(int cmdcode, const std::string& params) {
    char* result = call_(cmdcode, params.c_str());
    std::string text = result ? result : "";
    free_(result);
    return text;
  }

  void writeFile(const std::string& name, const std::string& text) {
    std::ofstream(folder_ + "/" + name, std::ios::binary) << text;
  }
  std::string readFile(const std::string& name) const {
    std::ifstream in(folder_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool exists(const std::string& name) const {
    return std::filesystem::exists(folder_ + "/" + name);
  }

  // The run log as the service wrote it (GBK; the file's name on disk is
  // UTF-8, literals here are GBK).
  std::string runLog() const {
    return readFile(reinterpret_cast<const char*>(u8"log/运行日志.txt"));
  }
  // The packet dumps in the xml folder, oldest first.
  std::vector<std::string> dumpNames() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ + "/xml", ignored))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  const std::string& folder() const { return folder_; }
  int port() const { return port_; }
  Reports& reports() { return Reports::instance(); }

 private:
  std::string folder_;
  std::filesystem::path previousFolder_;
  int port_ = 0;
  void* handle_ = nullptr;
  CallFn call_ = nullptr;
  FreeFn free_ = nullptr;
  SetCallbackFn setCallback_ = nullptr;
};

// Threads of this process now.
inline int threadCount() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

}  // namespace site
