#include "utility/net/InetAddressText.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>

namespace tavok {

std::string addressText(const ACE_INET_Addr& address) {
  uint32_t ip = address.get_ip_address();
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
                ip & 0xFF, unsigned(address.get_port_number()));
  return text;
}

bool addressFromText(const std::string& text, ACE_INET_Addr& address) {
  unsigned a, b, c, d, port;
  char tail;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u:%u%c", &a, &b, &c, &d, &port, &tail) != 5)
    return false;
  if (a > 255 || b > 255 || c > 255 || d > 255 || port > 65535) return false;
  ACE_INET_Addr parsed;
  if (parsed.set(uint16_t(port), ACE_UINT32(a << 24 | b << 16 | c << 8 | d)) != 0) return false;
  address = parsed;
  return true;
}

void setCloseOnExec(ACE_HANDLE handle) {
  if (handle == ACE_INVALID_HANDLE) return;
  // The present flags are read first so that setting one keeps the others.
  int flags = ::fcntl(handle, F_GETFD);
  if (flags >= 0) ::fcntl(handle, F_SETFD, flags | FD_CLOEXEC);
}

void setNoDelay(ACE_HANDLE handle) {
  if (handle == ACE_INVALID_HANDLE) return;
  int on = 1;
  ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace tavok
