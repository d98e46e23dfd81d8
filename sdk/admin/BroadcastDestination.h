#pragma once
#include <cstdint>

namespace tavok {

// Destinations that many controllers may receive: a controller that got a
// command sent there answers from its own address, so a reply to such a
// command may come from any sender.

// True for 255.255.255.255, a multicast address (224.0.0.0/4) and the
// broadcast address of any local IPv4 interface that has one (getifaddrs,
// asked at every call so interfaces that come and go are seen). ip in host
// order.
bool isBroadcastDestination(uint32_t ip);

}  // namespace tavok
