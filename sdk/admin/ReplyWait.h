#pragma once
#include "sdk/admin/DeviceSend.h"
#include "sdk/admin/PendingReplies.h"

namespace tavok {

// Waiting for a controller's reply to one command. A command sent over the
// administration socket is answered on the receive thread; one sent over a
// service endpoint has its answers queued on that endpoint, and the waiting
// command hands them to the reply handler itself.

// Hands every answer queued on the route's endpoint (at most 64 a call) to
// handleAdminReply; 0 when it handled at least one, 1 when there was
// nothing or the route has no endpoint.
int pollDeviceReply(const DeviceRoute& route);

// The reply wait: replyTimeoutMs / 50 steps (recomputed at every step) of
// polling the route and waiting up to 50 ms for the command's own reply.
// True when the reply came.
bool awaitDeviceReply(const DeviceRoute& route, const PendingReplies::Ticket& ticket);

}  // namespace tavok
