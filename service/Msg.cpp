/*
 * Fills a message with its own copies of the received bytes and the peer.
 */
#include "service/Msg.h"

#include <cstring>

namespace tavok {

void Msg::setData(const uint8_t* bytes, int n) {
  if (n < 0) n = 0;
  data.assign(std::size_t(n) + kSpare, 0);
  if (n > 0) std::memcpy(data.data(), bytes, std::size_t(n));
  length = n;
}

void Msg::setPeer(const char* text, const ACE_INET_Addr& address) {
  std::memset(peer, 0, sizeof peer);
  // Leaves the last byte zero, so a cut text still ends.
  if (text != nullptr) std::strncpy(peer, text, sizeof peer - 1);
  peerAddr = address;
}

}  // namespace tavok
