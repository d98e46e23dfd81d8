#include "utility/net/SendBatch.h"

#include <vector>

#include "utility/base/BlockingCall.h"
#include "utility/net/EndpointRef.h"

namespace tavok {

namespace {

struct ThreadBatch {
  bool open = false;
  std::vector<EndpointRef> connections;
};

ThreadBatch& threadBatch() {
  thread_local ThreadBatch batch;
  return batch;
}

}  // namespace

// While the batch is open, whatever blocks sends the held answers first.
void SendBatch::open() {
  threadBatch().open = true;
  setBeforeBlockingHook(&SendBatch::sendHeld);
}

bool SendBatch::isOpen() { return threadBatch().open; }

bool SendBatch::join(SocketBase* connection) {
  ThreadBatch& batch = threadBatch();
  if (!batch.open || batch.connections.size() >= kMaxConnections) return false;
  batch.connections.emplace_back(connection);
  return true;
}

void SendBatch::sendHeld() {
  // Sent in the order the connections joined; the references go after.
  std::vector<EndpointRef> joined;
  joined.swap(threadBatch().connections);
  for (EndpointRef& connection : joined) connection->sendHeldBack();
}

void SendBatch::close() {
  sendHeld();
  threadBatch().open = false;
  setBeforeBlockingHook(nullptr);
}

}  // namespace tavok
