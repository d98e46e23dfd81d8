#pragma once
// What the fleet benchmarks share: a free port, the load a fleet of
// simulated controllers puts on a server, and the latency percentiles.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "support/FreePort.h"

namespace fleetload {

using testsupport::freePort;

// Closed loop when pacedRate is 0: window records per controller at the
// start, and the caller's answer observer sends the next one for each answer;
// else open loop, records sent round robin at pacedRate per second whatever
// the answers. Returns the seconds the load lasted.
inline double runLoad(std::size_t n, int window, std::chrono::seconds length, double pacedRate,
                      const std::function<void(std::size_t)>& sendOne) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  if (pacedRate == 0) {
    for (std::size_t i = 0; i < n; ++i)
      for (int w = 0; w < window; ++w) sendOne(i);
    std::this_thread::sleep_for(length);
  } else {
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / pacedRate));
    auto next = start;
    for (std::size_t k = 0; Clock::now() - start < length; ++k) {
      sendOne(k % n);
      next += interval;
      std::this_thread::sleep_until(next);
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The median and the 99th percentile of the latencies (sorted here); both 0
// without any.
inline void percentiles(std::vector<double>& all, double& p50, double& p99) {
  std::sort(all.begin(), all.end());
  if (all.empty()) return;
  p50 = all[all.size() / 2];
  p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
}

}  // namespace fleetload
