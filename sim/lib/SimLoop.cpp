/*
 * Runs one thread that waits on an epoll set and calls the watcher stored with each ready
 * descriptor. watch and unwatch can change the set while the thread runs; batchMutex_ is held
 * while a batch is handled, and quiesce takes the same mutex.
 */
#include "SimLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace tavoksim {

SimLoop::SimLoop() {
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (!ok()) return;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = nullptr;  // the wake-up descriptor
  epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev);
  thread_ = std::thread([this] { run(); });
}

SimLoop::~SimLoop() {
  stop();
  if (epollFd_ >= 0) ::close(epollFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool SimLoop::watch(int fd, Watcher* watcher) {
  epoll_event ev{};
  // Level-triggered: a socket with bytes left unread is reported again.
  ev.events = EPOLLIN;
  ev.data.ptr = watcher;
  return epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) == 0;
}

void SimLoop::unwatch(int fd) { epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr); }

void SimLoop::quiesce() { std::lock_guard<std::mutex> lock(batchMutex_); }

void SimLoop::stop() {
  if (!thread_.joinable()) return;
  // Set before the write, so the woken thread finds it when it tests the loop condition.
  stopping_ = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
  thread_.join();
}

void SimLoop::run() {
  constexpr int kBatch = 256;
  epoll_event events[kBatch];
  while (!stopping_) {
    // The 200 ms limit lets stopping_ be noticed even without a wake-up.
    const int n = epoll_wait(epollFd_, events, kBatch, 200);
    std::lock_guard<std::mutex> lock(batchMutex_);
    for (int i = 0; i < n && !stopping_; ++i) {
      if (events[i].data.ptr == nullptr) continue;
      static_cast<Watcher*>(events[i].data.ptr)->readable();
    }
  }
}

}  // namespace tavoksim
