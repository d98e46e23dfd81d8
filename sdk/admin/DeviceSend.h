#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/admin/DeviceAddress.h"
#include "utility/net/EndpointRef.h"

namespace tavok {

// Sending one command frame to a controller. Only the sending: the reply
// wait is ReplyWait's, the reply handling AdminReply's.

// How one command reached its controller: over a service endpoint found in
// the connection registry (key and a reference held for the whole
// command), or over the administration socket (empty key, no endpoint).
// While it lives on an endpoint it counts as one waiter there.
class DeviceRoute {
 public:
  DeviceRoute() = default;
  DeviceRoute(std::string key, EndpointRef endpoint);
  ~DeviceRoute();
  DeviceRoute(DeviceRoute&& other) noexcept;
  DeviceRoute& operator=(DeviceRoute&&) = delete;
  DeviceRoute(const DeviceRoute&) = delete;

  const std::string& key() const { return key_; }
  SocketBase* endpoint() const { return endpoint_.get(); }

 private:
  std::string key_;
  EndpointRef endpoint_;
};

// The address of the last device search (host order; 0 before the first).
DeviceAddress searchAddress();
void setSearchAddress(const DeviceAddress& address);

// Sends one frame to the controller. A destination on commonDevAdminPort
// ([net] common-dev-admin-port), or the search address, goes by UDP on the
// administration socket. Otherwise a controller the registry knows under
// "a.b.c.d:port" gets it over its service endpoint, which is put into the
// waiting state first so the answer is queued for the command; any other
// destination goes on the administration socket. Send results are not
// examined.
DeviceRoute sendToDevice(const uint8_t* data, std::size_t length, const DeviceAddress& to,
                         int commonDevAdminPort);

}  // namespace tavok
