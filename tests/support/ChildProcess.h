// Runs a test body in a child process of its own, so that a body that hangs
// or crashes fails the test instead of the test program, and a body may
// change process-wide state (a network namespace, a loaded library) that
// the parent keeps clean.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace childprocess {

inline constexpr int kCrashed = -1;   // ended by a signal
inline constexpr int kTimedOut = -2;  // still running at the limit; killed
inline constexpr int kNoChild = -3;   // fork failed

// The body's return value as the child's exit status (0..255), or one of
// the codes above. Fork before the test starts any thread.
inline int runInChild(const std::function<int()>& body, std::chrono::milliseconds limit) {
  pid_t child = ::fork();
  if (child < 0) return kNoChild;
  if (child == 0) ::_exit(body());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return kTimedOut;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return kCrashed;
}

}  // namespace childprocess
