#include "utility/log/CrashHandler.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "utility/log/RunLog.h"

extern char** environ;

namespace tavok {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr std::size_t kCommandSize = kRestartCommandSize;
constexpr int kMaxPoolWorkers = 256;

std::atomic<int> gMode{1};

// The restart command in two static buffers: a refresh writes the one not in
// use and then publishes it, so the handler never reads a half-written text.
char gCommands[2][kCommandSize];
std::atomic<int> gCommandSlot{-1};  // -1: no command

std::atomic<int> gPoolWorkers[kMaxPoolWorkers];

std::mutex gInstallMutex;
bool gInstalled = false;
struct sigaction gPrevious[kSignalCount];

std::atomic<DebuggerCheck> gDebuggerCheck{tracerAttached};

int signalIndex(int sig) {
  for (int i = 0; i < kSignalCount; ++i)
    if (kSignals[i] == sig) return i;
  return -1;
}

int currentTid() { return static_cast<int>(::syscall(SYS_gettid)); }

bool debuggerAttached() { return gDebuggerCheck.load()(); }

bool onPoolWorker() {
  int tid = currentTid();
  for (auto& slot : gPoolWorkers)
    if (slot.load(std::memory_order_relaxed) == tid) return true;
  return false;
}

bool raisedByCpu(int sig, const siginfo_t* info) {
  return sig != SIGABRT && info && info->si_code > 0;
}

[[noreturn]] void endProcess(int sig) { ::_exit(128 + sig); }

void runRestartCommand() {
  int slot = gCommandSlot.load();
  if (slot < 0) return;
  char shell[] = "/bin/sh";
  char dashC[] = "-c";
  char* argv[] = {shell, dashC, gCommands[slot], nullptr};
  pid_t child = ::_Fork();
  if (child == 0) {
    ::execve(shell, argv, environ);
    ::_exit(127);
  }
  if (child < 0) return;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

// Hands the fault on: the earlier action goes back in place and the signal
// comes again (a CPU fault recurs by itself when the handler returns).
void handOn(int sig, const siginfo_t* info) {
  int index = signalIndex(sig);
  if (index >= 0) ::sigaction(sig, &gPrevious[index], nullptr);
  if (!raisedByCpu(sig, info)) ::raise(sig);
}

void crashSignalHandler(int sig, siginfo_t* info, void*) {
  int savedErrno = errno;
  const bool debugger = debuggerAttached();
  const int mode = gMode.load();
  // Every answer but a resumed signal may end the process: the run-log
  // lines still queued go into the file first.
  if (debugger || mode != 2 || raisedByCpu(sig, info)) writeOutQueuedRunLog();
  if (debugger) {
    handOn(sig, info);
    errno = savedErrno;
    return;
  }
  switch (mode) {
    case 1:
      endProcess(sig);
    case 2:
      if (raisedByCpu(sig, info)) endProcess(sig);
      break;
    case 99:
      if (gCommandSlot.load() >= 0 && !onPoolWorker()) runRestartCommand();
      endProcess(sig);
    default:
      handOn(sig, info);
      break;
  }
  errno = savedErrno;
}

bool ourHandlerIsIn(int sig) {
  struct sigaction current {};
  if (::sigaction(sig, nullptr, &current) != 0) return false;
  return (current.sa_flags & SA_SIGINFO) && current.sa_sigaction == crashSignalHandler;
}

void storeCommand(const std::string& command) {
  if (command.empty()) {
    gCommandSlot.store(-1);
    return;
  }
  int next = gCommandSlot.load() == 0 ? 1 : 0;
  std::size_t length = command.size() < kCommandSize - 1 ? command.size() : kCommandSize - 1;
  std::memcpy(gCommands[next], command.data(), length);
  gCommands[next][length] = '\0';
  gCommandSlot.store(next);
}

// Puts the earlier handlers back when the library is unloaded, so that no
// handler points into unmapped code.
struct RestoreAtUnload {
  ~RestoreAtUnload() { restoreCrashHandlers(); }
} gRestoreAtUnload;

}  // namespace

// "TracerPid:\t<n>" in /proc/self/status, read with open/read only.
bool tracerAttached() {
  int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  ssize_t total = 0;
  while (total < static_cast<ssize_t>(sizeof buffer) - 1) {
    ssize_t n = ::read(fd, buffer + total, sizeof buffer - 1 - total);
    if (n <= 0) break;
    total += n;
  }
  ::close(fd);
  buffer[total] = '\0';
  const char* key = "TracerPid:";
  const char* at = std::strstr(buffer, key);
  if (!at) return false;
  at += std::strlen(key);
  while (*at == ' ' || *at == '\t') ++at;
  return *at >= '1' && *at <= '9';
}

void setCrashMode(int mode) { gMode.store(mode); }
int crashMode() { return gMode.load(); }

void installCrashHandlerWithCommand(const std::string& restartCommand,
                                    DebuggerCheck debuggerCheck) {
  std::lock_guard<std::mutex> lock(gInstallMutex);
  storeCommand(restartCommand);
  gDebuggerCheck.store(debuggerCheck ? debuggerCheck : tracerAttached);
  struct sigaction action {};
  action.sa_sigaction = crashSignalHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) {
    if (!gInstalled) {
      ::sigaction(kSignals[i], &action, &gPrevious[i]);
    } else if (!ourHandlerIsIn(kSignals[i])) {
      ::sigaction(kSignals[i], &action, nullptr);
    }
  }
  gInstalled = true;
}

void restoreCrashHandlers() {
  std::lock_guard<std::mutex> lock(gInstallMutex);
  if (!gInstalled) return;
  for (int i = 0; i < kSignalCount; ++i)
    if (ourHandlerIsIn(kSignals[i])) ::sigaction(kSignals[i], &gPrevious[i], nullptr);
  gInstalled = false;
}

void markCrashPoolWorker() {
  int tid = currentTid();
  for (auto& slot : gPoolWorkers) {
    int expected = 0;
    if (slot.compare_exchange_strong(expected, tid)) return;
  }
}

void unmarkCrashPoolWorker() {
  int tid = currentTid();
  for (auto& slot : gPoolWorkers) {
    int expected = tid;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

}  // namespace tavok
