#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace tavok {

// Bounds of one exchange. Beyond any of them the exchange fails.
struct HttpLimits {
  // The whole exchange, connect, send and receive together; 0: none
  // beyond the GETs' own (60 s to connect, 30 s without a byte).
  std::chrono::milliseconds deadline{0};
  // Bytes of the answer's body; 0: none.
  uint64_t maxBodyBytes = 0;
  // Asked about once a second while the exchange runs; false ends it.
  // Empty: the exchange runs to its end. Called on the calling thread.
  std::function<bool()> keepGoing;
  // The CA file TLS checks the peer's certificate against; empty: the
  // system's.
  std::string caFile;
};

}  // namespace tavok
