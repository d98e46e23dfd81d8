#pragma once
#include <ace/INET_Addr.h>

#include <cstdint>
#include <vector>

namespace tavok {

// One controller message handed from the framing to the message pool. The
// worker that takes it off the queue owns it.
struct Msg {
  static constexpr int kSpare = 2000;  // zero bytes behind the message for the processor
  static constexpr int kPeerSize = 128;

  // Copies the message, with a zero byte behind it and the spare bytes.
  void setData(const uint8_t* bytes, int n);
  // Sets the sender text (cut to 127 bytes) and address.
  void setPeer(const char* text, const ACE_INET_Addr& address);

  std::vector<uint8_t> data;
  int length = 0;
  char peer[kPeerSize] = {};
  ACE_INET_Addr peerAddr;
  int isUdp = 1;
  int isHttp = 0;
  uint32_t number = 0;  // its place in the count of dispatched messages
};

}  // namespace tavok
