#pragma once
// The simulated record server (tavok-sim record-server) as a child process
// of the test: it listens on a free loopback port and reports every
// request it takes; the test reads those lines back.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/BuildDir.h"

extern char** environ;

class RecordServerProcess {
 public:
  // args follow "record-server"; a free port on 127.0.0.1 and a 30-s bound
  // come first (a later --duration wins).
  explicit RecordServerProcess(const std::vector<std::string>& args) {
    const std::string program = testsupport::buildDir() + "/sim/tavok-sim";
    std::vector<std::string> all = {program,       "record-server", "--listen",
                                    "127.0.0.1:0", "--duration",    "30"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    const bool spawned =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (!spawned) {
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    reader_ = std::thread([this, fd = fds[0]] { readLines(fd); });
  }

  ~RecordServerProcess() { finish(std::chrono::seconds(0)); }
  RecordServerProcess(const RecordServerProcess&) = delete;
  RecordServerProcess& operator=(const RecordServerProcess&) = delete;

  // The port it listens on; 0 when it did not come up within 10 s.
  int port() {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::string prefix = "record server listening on 127.0.0.1:";
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ended_ || !lines_.empty(); });
    if (lines_.empty() || lines_[0].rfind(prefix, 0) != 0) return 0;
    return std::atoi(lines_[0].c_str() + prefix.size());
  }

  // Waits for the program to end by itself (killed when it is still
  // running after limit) and returns everything it printed.
  std::vector<std::string> finish(std::chrono::seconds limit = std::chrono::seconds(20)) {
    if (pid_ > 0) {
      const auto deadline = std::chrono::steady_clock::now() + limit;
      int status = 0;
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  // The requests among the lines, their bytes restored.
  static std::vector<std::string> requests(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
      const std::size_t text = line.find(" bytes: ");
      if (line.rfind("request ", 0) == 0 && text != std::string::npos)
        out.push_back(restored(line.substr(text + 8)));
    }
    return out;
  }
  static int countOf(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

 private:
  // Undoes the printed form: \xHH and \\.
  static std::string restored(const std::string& shown) {
    std::string out;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (shown[i] == '\\' && i + 1 < shown.size() && shown[i + 1] == '\\') {
        out += '\\';
        ++i;
      } else if (shown[i] == '\\' && i + 3 < shown.size() && shown[i + 1] == 'x') {
        out += static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16));
        i += 3;
      } else {
        out += shown[i];
      }
    }
    return out;
  }

  void readLines(int fd) {
    std::string partial;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      partial.append(buffer, static_cast<std::size_t>(n));
      std::lock_guard<std::mutex> lock(mutex_);
      for (std::size_t end; (end = partial.find('\n')) != std::string::npos;
           partial.erase(0, end + 1))
        lines_.push_back(partial.substr(0, end));
      changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!partial.empty()) lines_.push_back(partial);
    ended_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;  // Guarded by mutex_.
  bool ended_ = false;              // Guarded by mutex_.
};
