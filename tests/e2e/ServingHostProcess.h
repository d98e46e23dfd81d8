#pragma once
// tavok-host --serve as a child process in a site folder: its standard
// input a pipe (closing it makes the host stop the service and end) or
// /dev/null, its standard output collected by a thread of its own so its
// log echo never blocks it.
#include <fcntl.h>
#include <signal.h>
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

  struct Launch {
    std::vector<std::string> arguments{"--serve"};
    bool inputFromDevNull = false;
    std::filesystem::path program;  // empty: folder/tavok-host
  };

  // Starts folder/tavok-host there, with the extra environment variables.
  bool start(const std::filesystem::path& folder,
             const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    return start(folder, environment, Launch{});
  }
  bool start(const std::filesystem::path& folder,
             const std::vector<std::pair<std::string, std::string>>& environment,
             const Launch& launch) {
    int toHost[2], fromHost[2];
    // Close-on-exec, so that a second host started by the same test holds no
    // end of the first one's pipes (its input would never end).
    if (pipe2(toHost, O_CLOEXEC) != 0 || pipe2(fromHost, O_CLOEXEC) != 0) return false;
    const std::string program =
        launch.program.empty() ? (folder / "tavok-host").string() : launch.program.string();
    std::vector<char*> argv{const_cast<char*>("tavok-host")};
    for (const std::string& argument : launch.arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      if (launch.inputFromDevNull) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, toHost[0]);
      }
      dup2(toHost[0], STDIN_FILENO);
      dup2(fromHost[1], STDOUT_FILENO);
      close(toHost[1]);
      close(fromHost[0]);
      for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
      if (chdir(folder.c_str()) != 0) _exit(126);
      execv(program.c_str(), argv.data());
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
  // Sends a signal to the host.
  void signal(int number) const {
    if (pid_ > 0) ::kill(pid_, number);
  }
  // True while the host has not ended.
  bool running() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, &status_, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }
  pid_t pid() const { return pid_; }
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
  // As finish(), but a host still running after limit is killed (its wait
  // status then says so).
  int finish(std::chrono::milliseconds limit) {
    if (input_ >= 0) close(input_);
    input_ = -1;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (running()) ::kill(pid_, SIGKILL);
    return finish();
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
