/*
 * Parses, steps through and prints loopback addresses. Addresses stay in host byte order
 * throughout, which lets nthLoopback count with plain additions; socketAddress converts to network
 * order at the end.
 */
#include "LoopbackAddress.h"

#include <arpa/inet.h>

#include <charconv>

namespace tavoksim {
namespace {

bool isLoopback(std::uint32_t address) { return (address >> 24) == 127; }

bool usable(std::uint32_t address) {
  const std::uint32_t last = address & 0xFF;
  return last != 0 && last != 255;
}

}  // namespace

std::optional<std::uint32_t> parseLoopback(std::string_view text) {
  // inet_pton needs a terminating zero, which a string_view does not promise.
  const std::string copy(text);
  in_addr addr{};
  if (copy.empty() || inet_pton(AF_INET, copy.c_str(), &addr) != 1) return std::nullopt;
  const std::uint32_t host = ntohl(addr.s_addr);
  if (!isLoopback(host)) return std::nullopt;
  return host;
}

std::optional<Endpoint> parseLoopbackEndpoint(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto address = parseLoopback(text.substr(0, colon));
  const std::string_view portText = text.substr(colon + 1);
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // The number must reach the end of the text, so "80x" and an empty port are both refused.
  if (!address || ec != std::errc() || end != portText.data() + portText.size() || port == 0 ||
      port > 65535) {
    return std::nullopt;
  }
  return Endpoint{*address, static_cast<std::uint16_t>(port)};
}

std::optional<std::uint32_t> nthLoopback(std::uint32_t first, std::uint32_t index) {
  std::uint32_t address = first;
  while (!usable(address) && isLoopback(address)) ++address;
  for (std::uint32_t i = 0; i < index && isLoopback(address); ++i) {
    do ++address;
    while (!usable(address) && isLoopback(address));
  }
  if (!isLoopback(address)) return std::nullopt;
  return address;
}

std::string addressText(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
         std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string endpointText(std::uint32_t address, std::uint16_t port) {
  return addressText(address) + ":" + std::to_string(port);
}

sockaddr_in socketAddress(std::uint32_t address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(address);
  sa.sin_port = htons(port);
  return sa;
}

}  // namespace tavoksim
