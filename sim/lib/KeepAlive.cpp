/*
 * Builds the keep-alive byte, bare or with its length prefix.
 */
#include "KeepAlive.h"

namespace tavoksim {

Bytes keepAliveDatagram() { return Bytes{kKeepAlive}; }

Bytes keepAliveStream() { return withLengthPrefix(keepAliveDatagram()); }

}  // namespace tavoksim
