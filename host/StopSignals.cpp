/*
 * Turns stop signals into a readable pipe: the handler writes a byte that nothing here reads back,
 * so once a stop is requested, requested() stays true and wait() returns at once.
 */
#include "StopSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

int gStopPipe[2] = {-1, -1};

void onStopSignal(int) {
  // The interrupted code may be about to read errno, which write can change.
  int saved = errno;
  char byte = 1;
  [[maybe_unused]] ssize_t n = write(gStopPipe[1], &byte, 1);
  errno = saved;
}

void setHandler(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

StopSignals::StopSignals() {
  setHandler(SIGPIPE, SIG_IGN);
  // Non-blocking, so a full pipe cannot hang the handler; without a pipe the stop signals keep
  // their prior handling.
  if (pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  for (int signal : kStopSignals) setHandler(signal, onStopSignal);
}

StopSignals::~StopSignals() {
  for (int signal : kStopSignals) setHandler(signal, SIG_DFL);
}

int StopSignals::descriptor() const { return gStopPipe[0]; }

bool StopSignals::requested() const {
  if (gStopPipe[0] < 0) return false;
  pollfd fd = {gStopPipe[0], POLLIN, 0};
  return poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0;
}

void StopSignals::wait() const {
  if (gStopPipe[0] < 0) {
    pause();
    return;
  }
  for (;;) {
    pollfd fd = {gStopPipe[0], POLLIN, 0};
    // A signal interrupts poll with -1; the next round sees the byte.
    if (poll(&fd, 1, -1) > 0 && (fd.revents & POLLIN) != 0) return;
  }
}

void StopSignals::releaseForStop() const {
  // A second SIGINT or SIGTERM now ends the process at once, while a hang-up cannot cut the stop
  // short.
  setHandler(SIGINT, SIG_DFL);
  setHandler(SIGTERM, SIG_DFL);
  setHandler(SIGHUP, SIG_IGN);
}
