/*
 * Checks which destinations count as broadcast or multicast, and how a waiting request to such an
 * address is matched. The first two tests feed addresses in host byte order, fixed ones and those
 * of the machine's own interfaces. The last registers an expected reply and offers it frames from
 * an unrelated sender address, so sequence and code must decide.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <string>
#include <utility>
#include <vector>

#include "sdk/admin/BroadcastDestination.h"
#include "sdk/admin/PendingReplies.h"

using namespace tavok;

namespace {

TEST(BroadcastDestination, LimitedBroadcastMulticastAndNothingElseByNumber) {
  const std::pair<uint32_t, bool> rows[] = {
      {0xFFFFFFFF, true},  {0xE0000001, true},  {0xEFFFFFFA, true},  // 224.0.0.1, 239.255.255.250
      {0xDFFFFFFF, false}, {0xF0000000, false}, {0x7F000001, false}, {0x7F002A01, false},
  };
  for (const auto& [ip, expected] : rows)
    EXPECT_EQ(isBroadcastDestination(ip), expected) << std::hex << ip;
}

// The machine's own interfaces: each broadcast address counts, the
// interface's own address does not.
TEST(BroadcastDestination, EveryLocalInterfaceBroadcastAddress) {
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  std::vector<std::pair<uint32_t, uint32_t>> interfaces;  // address, broadcast
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    // The flag is tested first because ifa_broadaddr shares its storage with the point-to-point
    // peer address.
    if ((a->ifa_flags & IFF_BROADCAST) == 0 || a->ifa_broadaddr == nullptr) continue;
    interfaces.emplace_back(
        ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr),
        ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_broadaddr)->sin_addr.s_addr));
  }
  freeifaddrs(list);
  if (interfaces.empty()) GTEST_SKIP() << "no interface with a broadcast address";
  for (const auto& [address, broadcast] : interfaces) {
    EXPECT_TRUE(isBroadcastDestination(broadcast)) << std::hex << broadcast;
    EXPECT_FALSE(isBroadcastDestination(address)) << std::hex << address;
  }
}

// A 33-byte reply without data: 24 bytes of lead, device number 1, then the sequence low byte
// first, so 400 (0x0190) is sent as 90 01.
std::vector<uint8_t> replyFrame(uint16_t sequence, uint8_t code) {
  std::vector<uint8_t> f(16, 0xAA);
  f.insert(f.end(), 8, 0xFF);
  f.insert(f.end(), {0x00, 0x01, uint8_t(sequence), uint8_t(sequence >> 8), code, 1, 0, 0, 0});
  return f;
}

TEST(PendingReplies, AMulticastDestinationAcceptsAnySenderWithTheRightSequenceAndCode) {
  PendingReplies& table = PendingReplies::instance();
  auto ticket = table.expect({400, 0xE0000001, {0x11}});
  auto offer = [&](uint16_t sequence, uint8_t code) {
    std::vector<uint8_t> f = replyFrame(sequence, code);
    return table.deliver(f.data(), int(f.size()), "127.0.0.7:65534", ReplyRoad::AdminSocket);
  };
  // The misses come before the match, as they must leave the request waiting for the right frame.
  EXPECT_FALSE(offer(401, 0x11));
  EXPECT_FALSE(offer(400, 0x13));
  EXPECT_TRUE(offer(400, 0x11));
  EXPECT_TRUE(ticket->done());
}

}  // namespace
