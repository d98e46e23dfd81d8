#include "sdk/admin/DeviceSend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <ace/INET_Addr.h>

#include <atomic>

#include "sdk/admin/AdminChannel.h"
#include "sdk/admin/AdminReply.h"
#include "sdk/ReplyTimeout.h"
#include "utility/net/StreamManager.h"

namespace tavok {

namespace {

constexpr int kPollStepMs = 50;
// Answers handled per poll, so a flooding peer cannot hold a command.
constexpr int kMaxAnswersPerPoll = 64;

// ip << 16 | port of the last search, one word so both change together.
std::atomic<uint64_t> gSearchAddress{0};

void sendOnAdminSocket(const uint8_t* data, std::size_t length, const DeviceAddress& to) {
  int fd = adminSocket();
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(to.ip);
  address.sin_port = htons(to.port);
  ::sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

bool isSearchAddress(const DeviceAddress& to) {
  DeviceAddress search = searchAddress();
  return search.ip != 0 && search.ip == to.ip && search.port == to.port;
}

}  // namespace

DeviceRoute::DeviceRoute(std::string key, EndpointRef endpoint)
    : key_(std::move(key)), endpoint_(std::move(endpoint)) {}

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

DeviceRoute sendToDevice(const uint8_t* data, std::size_t length, const DeviceAddress& to) {
  if (to.port == commonDevAdminPort() || isSearchAddress(to)) {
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

int pollDeviceReply(const DeviceRoute& route) {
  SocketBase* endpoint = route.endpoint();
  if (endpoint == nullptr) return 1;
  int handled = 0;
  while (handled < kMaxAnswersPerPoll) {
    std::unique_ptr<DataItem> item = endpoint->popData();
    if (!item) break;
    int length = item->length - DataItem::kFrameOffset;
    if (length > 0 && length <= DataItem::kMaxFrame) {
      std::string sender = item->peer.substr(0, 127);
      handleAdminReply(item->data + DataItem::kFrameOffset, length, sender,
                       ReplyRoad::ServiceEndpoint);
    }
    ++handled;
  }
  return handled > 0 ? 0 : 1;
}

bool awaitDeviceReply(const DeviceRoute& route, const PendingReplies::Ticket& ticket) {
  if (ticket.done()) return true;
  for (int count = 0; count < replyTimeoutMs.load() / kPollStepMs; ++count) {
    pollDeviceReply(route);
    if (ticket.waitFor(std::chrono::milliseconds(kPollStepMs))) return true;
  }
  return ticket.done();
}

}  // namespace tavok
