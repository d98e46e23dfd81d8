#pragma once
#include <cstddef>

namespace tavok {

class SocketBase;

// A thread's batch of connection sends. While a batch is open on a thread,
// a connection send from that thread that would go out at once appends to
// the connection's output queue instead and the connection joins the batch;
// closing the batch sends each joined connection's queue with one system
// call. A message worker opens one while more messages wait, so the answers
// to the several messages a controller sent together leave together.
// Everything here acts on the calling thread's batch only.
class SendBatch {
 public:
  // The most connections one batch holds; the one past it is sent at once.
  static constexpr std::size_t kMaxConnections = 256;

  static void open();
  static bool isOpen();
  // Adds the connection (a reference is held until the batch closes); false
  // when the batch is not open or is full, and the caller sends itself.
  static bool join(SocketBase* connection);
  // Sends what every joined connection holds back; the batch stays open.
  // The thread's before-blocking hook while the batch is open (an HTTP
  // exchange, a database request), so no answer waits behind them.
  static void sendHeld();
  // Sends what every joined connection holds back, and closes the batch.
  static void close();
};

}  // namespace tavok
