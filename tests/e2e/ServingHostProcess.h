#pragma once
// tavok-host --serve as a child process in a site folder: its standard
// input a pipe (closing it makes the host stop the service and end), its
// standard output collected by a thread of its own so its log echo never
// blocks it.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class ServingHostProcess {
 public:
  ServingHostProcess() = default;
  ServingHostProcess(const ServingHostProcess&) = delete;
  ServingHostProcess& operator=(const ServingHostProcess&) = delete;
  ~ServingHostProcess() { finish(); }

  // Starts folder/tavok-host there, with the extra environment variables.
  bool start(const std::filesystem::path& folder,
             const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    int toHost[2], fromHost[2];
    if (pipe(toHost) != 0 || pipe(fromHost) != 0) return false;
    const std::string program = (folder / "tavok-host").string();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toHost[0], STDIN_FILENO);
      dup2(fromHost[1], STDOUT_FILENO);
      close(toHost[1]);
      close(fromHost[0]);
      for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
      if (chdir(folder.c_str()) != 0) _exit(126);
      execl(program.c_str(), "tavok-host", "--serve", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(toHost[0]);
    close(fromHost[1]);
    input_ = toHost[1];
    output_ = fromHost[0];
    reader_ = std::thread([this] {
      char buffer[65536];
      for (ssize_t n; (n = ::read(output_, buffer, sizeof buffer)) > 0;) {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.append(buffer, static_cast<size_t>(n));
      }
    });
    return pid_ > 0;
  }

  bool started() const { return pid_ > 0; }
  void send(const std::string& lines) {
    for (size_t done = 0; done < lines.size();) {
      ssize_t n = ::write(input_, lines.data() + done, lines.size() - done);
      if (n <= 0) return;
      done += size_t(n);
    }
  }
  // Waits until the output holds needle, at most limit.
  bool waitForOutput(const std::string& needle, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (output().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  // Ends the input and waits for the host; its wait status (0: a clean
  // exit, also for the sanitizers), -1 when it never ran.
  int finish() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    if (pid_ > 0) waitpid(pid_, &status_, 0);
    pid_ = -1;
    if (reader_.joinable()) reader_.join();
    if (output_ >= 0) close(output_);
    output_ = -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string text_;
};
