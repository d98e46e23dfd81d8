/*
 * Keeps unframed bytes packed at the front of a fixed array.
 */
#include "utility/net/ReceiveBuffer.h"

#include <cstddef>
#include <cstring>

namespace tavok {

void ReceiveBuffer::clearBuffer() {
  recvLength = 0;
  std::memset(recvBuffer, 0, sizeof recvBuffer);
}

void ReceiveBuffer::appendBuffer(const uint8_t* bytes, int n) {
  if (n <= 0) return;
  std::memcpy(recvBuffer + recvLength, bytes, std::size_t(n));
  recvLength += n;
}

void ReceiveBuffer::consumeBuffer(int n) {
  if (n < 0 || n > recvLength) return;
  // The ranges may overlap, hence memmove: with 10 bytes held and n 4, six move to the front.
  std::memmove(recvBuffer, recvBuffer + n, std::size_t(recvLength - n));
  recvLength -= n;
}

}  // namespace tavok
