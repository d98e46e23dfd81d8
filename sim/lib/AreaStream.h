// A stream of card verifications of cards the area server has never seen,
// sent open loop at a fixed rate from one loopback UDP socket, the answers
// matched to their requests by the device number they echo.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "LoopbackAddress.h"

namespace tavoksim {

struct AreaStreamOptions {
  Endpoint server;
  std::uint32_t localAddress = 0x7F000001;
  std::uint32_t firstCard = 1;            // card numbers firstCard, firstCard + 1, ...
  long count = 1000;                      // requests, at most
  long perSecond = 1000;                  // sending rate
  std::chrono::milliseconds duration{0};  // 0: until count; else also ends sending then
  std::chrono::milliseconds drain{3000};  // waited for the last answers
  // At most this many requests unanswered at a time (0: no bound, open
  // loop). A bound keeps a stalled server's receive buffer from dropping
  // requests; sending ends when no answer comes for the drain time.
  long maxOutstanding = 0;
};

struct AreaStreamResult {
  long sent = 0;
  long answered = 0;
  long passed = 0;                       // answers with result 0
  double sendingSeconds = 0;             // first send to last send
  std::vector<std::uint32_t> latencyUs;  // per answer, in the order answered
  std::vector<long> answeredRequest;     // per answer, the request's number
  bool opened = false;
};

// Runs the stream: bounded by count and duration, ends by itself; not
// opened when an address is outside 127.0.0.0/8.
AreaStreamResult runAreaStream(const AreaStreamOptions& options);

// The q-quantile (0..1) of the latencies; 0 for none.
std::uint32_t latencyQuantile(std::vector<std::uint32_t> latencies, double q);

}  // namespace tavoksim
