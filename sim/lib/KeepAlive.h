// Keep-alive bytes and the single-byte answers of the service.
#pragma once

#include "WireBytes.h"

namespace tavoksim {

inline constexpr std::uint8_t kKeepAlive = 0xC9;
inline constexpr std::uint8_t kKeepAliveAnswer = 0xC9;
inline constexpr std::uint8_t kRightsWaitingAnswer = 0xCB;
inline constexpr std::uint8_t kGreeting = 0xCA;

// One byte 0xC9 as its own datagram.
Bytes keepAliveDatagram();
// Over TCP: a length prefix of 1 and the byte, 00 00 00 01 C9.
Bytes keepAliveStream();

}  // namespace tavoksim
