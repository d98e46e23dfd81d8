// Loopback addresses (127.0.0.0/8) for simulated controllers and servers.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavoksim {

// An IPv4 address in host byte order, or nullopt when the text is not a
// dotted address inside 127.0.0.0/8.
std::optional<std::uint32_t> parseLoopback(std::string_view text);

// "host:port" with a loopback host and a port 1..65535.
struct Endpoint {
  std::uint32_t address = 0;  // host byte order
  std::uint16_t port = 0;
};
std::optional<Endpoint> parseLoopbackEndpoint(std::string_view text);

// The index-th address from first (index 0 is first), skipping addresses
// whose last byte is 0 or 255; nullopt when it leaves 127.0.0.0/8.
std::optional<std::uint32_t> nthLoopback(std::uint32_t first, std::uint32_t index);

std::string addressText(std::uint32_t address);
std::string endpointText(std::uint32_t address, std::uint16_t port);
sockaddr_in socketAddress(std::uint32_t address, std::uint16_t port);

}  // namespace tavoksim
