/*
 * Turns report text into bytes, bare or behind a length prefix.
 */
#include "CardSwipeText.h"

namespace tavoksim {

Bytes cardSwipeDatagram(std::string_view text) { return toBytes(text); }

Bytes cardSwipeStream(std::string_view text) { return withLengthPrefix(toBytes(text)); }

}  // namespace tavoksim
