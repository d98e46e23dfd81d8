/*
 * Lets a waiting command fetch its own answers. awaitDeviceReply alternates between draining the
 * route's endpoint into the reply handler and sleeping on the ticket; a route without an endpoint
 * only sleeps, until another thread completes the ticket.
 */
#include "sdk/admin/ReplyWait.h"

#include <chrono>
#include <memory>
#include <string>

#include "sdk/ReplyTimeout.h"
#include "sdk/admin/AdminReply.h"
#include "utility/net/DataItem.h"

namespace tavok {

namespace {

constexpr int kPollStepMs = 50;
// Answers handled per poll, so a flooding peer cannot hold a command.
constexpr int kMaxAnswersPerPoll = 64;

}  // namespace

int pollDeviceReply(const DeviceRoute& route) {
  SocketBase* endpoint = route.endpoint();
  if (endpoint == nullptr) return 1;
  int handled = 0;
  while (handled < kMaxAnswersPerPoll) {
    std::unique_ptr<DataItem> item = endpoint->popData();
    if (!item) break;
    // What remains after the bytes in front of the frame; an item with no frame or too long a one
    // is skipped.
    int length = item->length - DataItem::kFrameOffset;
    if (length > 0 && length <= DataItem::kMaxFrame) {
      std::string sender = item->peer.substr(0, 127);
      handleAdminReply(item->data + DataItem::kFrameOffset, length, sender,
                       ReplyRoad::ServiceEndpoint);
    }
    // Skipped items count too, so the limit bounds the loop whatever the peer sends.
    ++handled;
  }
  return handled > 0 ? 0 : 1;
}

bool awaitDeviceReply(const DeviceRoute& route, const PendingReplies::Ticket& ticket) {
  if (ticket.done()) return true;
  // Whole steps only: 120 ms gives two steps, about 100 ms, and less than 50 ms gives none.
  for (int count = 0; count < replyTimeoutMs.load() / kPollStepMs; ++count) {
    pollDeviceReply(route);
    if (ticket.waitFor(std::chrono::milliseconds(kPollStepMs))) return true;
  }
  return ticket.done();
}

}  // namespace tavok
