#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavok {

// What the area server's endpoint (Antiback_Endpoint, service/receive)
// hands its datagrams to: the area server (service/area), which the run
// makes and gives to the endpoint.
class AreaRequests {
 public:
  virtual ~AreaRequests() = default;
  // The answer to one datagram of n bytes; empty when none is sent. Not
  // thread-safe: the endpoint serialises the datagrams.
  virtual std::vector<uint8_t> handle(const uint8_t* datagram, std::size_t n) = 0;
  // Writes what the requests changed back a last time and ends any
  // background write-back. Any thread.
  virtual void stopWriteBack() = 0;
};

}  // namespace tavok
