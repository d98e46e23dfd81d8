#include "sdk/admin/DeviceSend.h"

#include <ace/INET_Addr.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>

#include "sdk/admin/AdminChannel.h"
#include "utility/net/StreamManager.h"

namespace tavok {

namespace {

// ip << 16 | port of the last search, one word so both change together.
std::atomic<uint64_t> gSearchAddress{0};

void sendOnAdminSocket(const uint8_t* data, std::size_t length, const DeviceAddress& to) {
  int fd = adminSocket();
  // Without an open socket the frame is dropped silently, and the caller learns of it only by a
  // missing reply.
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(to.ip);
  address.sin_port = htons(to.port);
  ::sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

bool isSearchAddress(const DeviceAddress& to) {
  DeviceAddress search = searchAddress();
  // IP 0 means no search has been made yet, so it never matches.
  return search.ip != 0 && search.ip == to.ip && search.port == to.port;
}

}  // namespace

DeviceRoute::DeviceRoute(std::string key, EndpointRef endpoint)
    : key_(std::move(key)), endpoint_(std::move(endpoint)) {}

// The source must end up without an endpoint, or both destructors would end the same wait.
DeviceRoute::DeviceRoute(DeviceRoute&& other) noexcept
    : key_(std::move(other.key_)), endpoint_(std::move(other.endpoint_)) {}

DeviceRoute::~DeviceRoute() {
  if (endpoint_) endpoint_->endAwaitReply();
}

DeviceAddress searchAddress() {
  uint64_t word = gSearchAddress.load();
  return DeviceAddress{uint32_t(word >> 16), uint16_t(word & 0xFFFF)};
}

void setSearchAddress(const DeviceAddress& address) {
  gSearchAddress.store(uint64_t(address.ip) << 16 | address.port);
}

DeviceRoute sendToDevice(const uint8_t* data, std::size_t length, const DeviceAddress& to,
                         int commonDevAdminPort) {
  if (to.port == commonDevAdminPort || isSearchAddress(to)) {
    sendOnAdminSocket(data, length, to);
    return DeviceRoute();
  }
  ACE_INET_Addr peer(to.port, to.ip);
  EndpointRef endpoint = StreamManager::instance()->findByAddress(peer);
  if (!endpoint) {
    sendOnAdminSocket(data, length, to);
    return DeviceRoute();
  }
  // Waiting before sending, so no answer can arrive unqueued.
  endpoint->beginAwaitReply();
  DeviceRoute route(deviceAddressText(to), endpoint);
  endpoint->send(data, length, &peer);
  return route;
}

}  // namespace tavok
