#pragma once
#include <cstdint>

#include "utility/wire/DeviceFrame.h"

namespace tavok {

// The bytes an endpoint has received and not yet framed: recvBuffer holds
// recvLength of them from its first byte. Every endpoint is one (its public
// base), so the receive step and the framing read the two fields directly.
// Reactor thread only.
struct ReceiveBuffer {
  // Empties the buffer and zeroes every byte.
  void clearBuffer();
  // Appends n bytes; the caller keeps n within the free space.
  void appendBuffer(const uint8_t* bytes, int n);
  // Drops the first n bytes and moves the rest to the front; nothing when n
  // is negative or more than recvLength.
  void consumeBuffer(int n);

  uint8_t recvBuffer[kReceiveBufferSize] = {};
  int recvLength = 0;
};

}  // namespace tavok
