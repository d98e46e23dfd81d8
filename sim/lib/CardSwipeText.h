// Card-swipe text messages: a report text alone in a datagram, or over TCP
// behind a 4-byte big-endian length.
#pragma once

#include "WireBytes.h"

namespace tavoksim {

Bytes cardSwipeDatagram(std::string_view text);
Bytes cardSwipeStream(std::string_view text);

}  // namespace tavoksim
