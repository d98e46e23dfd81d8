#pragma once
#include <cstdint>
#include <string>

namespace tavok {

// A controller's address as a host gives it: "a.b.c.d" or "a.b.c.d:port".
struct DeviceAddress {
  uint32_t ip = 0;  // host byte order
  uint16_t port = 0;
};

inline constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFFu;

// Blanks (spaces and tabs) around the text are trimmed; the IP part must
// then be a strict dotted quad (four decimal parts 0..255), so a mistyped
// address is refused instead of turning into a broadcast; an explicit
// 255.255.255.255 still passes. The port is the decimal number
// after the ':' (as atoi reads it), else defaultPort (for a controller,
// [net] common-dev-admin-port of the process's load-time settings). False
// for an empty text, a text that is not an address, and the address 0.
bool parseDeviceAddress(const std::string& text, int defaultPort, DeviceAddress& out);

// "a.b.c.d:port".
std::string deviceAddressText(const DeviceAddress& address);

}  // namespace tavok
