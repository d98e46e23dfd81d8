/*
 * Builds a group of simulated controllers on consecutive loopback addresses and opens, closes and
 * waits for them together. The constructor raises the descriptor limit first, then goes through
 * add, which hands every controller the same loop_ to be read by. Opening is a separate step, so a
 * controller added later is picked up by the next openAll. Waiting polls the controllers from the
 * calling thread.
 */
#include "SimFleet.h"

#include <sys/resource.h>

#include <algorithm>
#include <thread>

namespace tavoksim {
namespace {

// Each controller holds up to two sockets; a default limit of 1,024
// descriptors would stop a large fleet early.
void raiseDescriptorLimit(std::size_t controllers) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // Two sockets per controller plus 64 spare: 1,000 controllers want 2,064.
  const rlim_t wanted = static_cast<rlim_t>(controllers) * 2 + 64;
  if (limit.rlim_cur >= wanted) return;
  // The soft limit can't pass the hard one, so a large fleet may still get less than it wants.
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

SimFleet::SimFleet(SimFleetOptions options) {
  raiseDescriptorLimit(options.count);
  const std::uint32_t first = options.controller.localAddress;
  for (std::size_t i = 0; i < options.count; ++i) {
    const auto address = nthLoopback(first, static_cast<std::uint32_t>(i));
    if (!address) break;  // out of 127.0.0.0/8
    SimControllerOptions each = options.controller;
    each.localAddress = *address;
    add(std::move(each));
  }
}

SimFleet::~SimFleet() {
  // The controllers are destroyed after this body, when the loop thread has already ended.
  closeAll();
  loop_.stop();
}

SimController& SimFleet::add(SimControllerOptions options) {
  controllers_.push_back(std::make_unique<SimController>(std::move(options), &loop_));
  return *controllers_.back();
}

std::size_t SimFleet::openAll(std::string* error) {
  std::size_t open = 0;
  for (auto& controller : controllers_) {
    if (controller->isOpen()) {
      ++open;
      continue;
    }
    // A failure doesn't end the pass. Only the first is reported, and only into a string that was
    // empty.
    std::string failure;
    if (controller->open(&failure)) {
      ++open;
    } else if (error && error->empty()) {
      *error = controller->options().transport == Transport::Tcp ? "TCP " : "UDP ";
      *error += addressText(controller->localAddress()) + ": " + failure;
    }
  }
  return open;
}

void SimFleet::closeAll() {
  for (auto& controller : controllers_) controller->close();
}

bool SimFleet::waitForAll(const std::function<bool(SimController&)>& test,
                          std::chrono::milliseconds timeout) {
  const auto deadline = SimController::Clock::now() + timeout;
  for (;;) {
    // Each round starts over, so the tests must hold within one pass; an empty fleet succeeds at
    // once.
    bool all = true;
    for (auto& controller : controllers_) {
      if (!test(*controller)) {
        all = false;
        break;
      }
    }
    if (all) return true;
    if (SimController::Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool SimFleet::waitForAllCount(ReceivedKind kind, std::size_t n,
                               std::chrono::milliseconds timeout) {
  return waitForAll([&](SimController& c) { return c.count(kind) >= n; }, timeout);
}

}  // namespace tavoksim
