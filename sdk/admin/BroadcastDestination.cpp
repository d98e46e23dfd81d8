/*
 * Decides whether an address may reach many controllers, first by fixed ranges and then by the
 * local interfaces.
 */
#include "sdk/admin/BroadcastDestination.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "sdk/admin/DeviceAddress.h"

namespace tavok {

namespace {

constexpr uint32_t kMulticastMask = 0xF0000000u;
constexpr uint32_t kMulticastNet = 0xE0000000u;

bool isInterfaceBroadcast(uint32_t ip) {
  ifaddrs* list = nullptr;
  // If the interfaces cannot be listed, the address counts as a single destination.
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (const ifaddrs* a = list; a != nullptr && !found; a = a->ifa_next) {
    // The flag is tested first because the broadcast pointer can share storage with a
    // point-to-point peer address.
    if ((a->ifa_flags & IFF_BROADCAST) == 0 || a->ifa_broadaddr == nullptr ||
        a->ifa_broadaddr->sa_family != AF_INET)
      continue;
    const auto* broadcast = reinterpret_cast<const sockaddr_in*>(a->ifa_broadaddr);
    found = ntohl(broadcast->sin_addr.s_addr) == ip;
  }
  freeifaddrs(list);
  return found;
}

}  // namespace

bool isBroadcastDestination(uint32_t ip) {
  if (ip == kLimitedBroadcast || (ip & kMulticastMask) == kMulticastNet) return true;
  return isInterfaceBroadcast(ip);
}

}  // namespace tavok
