#pragma once
#include <ace/INET_Addr.h>

#include <cstdint>
#include <string>

#include "service/PackageSequence.h"

namespace tavok {

class BizHandler;
class SocketBase;

// The receive step of every controller endpoint, on the reactor thread:
// read what has arrived into the endpoint's receive buffer, then cut the
// buffer into units (framing), answer keep-alives, queue answer frames for
// waiting commands and dispatch every other unit to the message processor,
// through the message pool or inline.

// 0, or -1 when the connection is to be closed. Reactor thread only.
int receiveData(SocketBase& endpoint, const ACE_INET_Addr& peer, BizHandler* owner);

// The globalId the endpoint holds for the peer, "" when none. Any thread.
std::string endpointGlobalId(SocketBase& endpoint, const std::string& peerText);

}  // namespace tavok
