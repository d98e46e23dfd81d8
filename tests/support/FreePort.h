#pragma once
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace testsupport {

// True when nothing holds `port` on any IPv4 address, for TCP and for UDP.
inline bool portIsFree(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool free = true;
  for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    free = free && fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) ::close(fd);
  }
  return free;
}

// A port for a server that the code under test opens itself, free for TCP
// and UDP. It is drawn at random below the kernel's ephemeral range: a port
// the kernel hands out itself (bind to port 0) is also where every
// outgoing connection of the tests running beside this one takes its source
// port, so one of them could take it before the server binds it.
inline int freePort() {
  int ephemeralLow = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeralLow;
  const int low = ephemeralLow > 21024 ? 20000 : 1024;
  if (ephemeralLow - low >= 1000) {
    std::random_device device;
    std::uniform_int_distribution<int> pick(low, ephemeralLow - 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
      const int port = pick(device);
      if (portIsFree(port)) return port;
    }
  }
  // No room below the ephemeral range: let the kernel choose.
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t length = sizeof a;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0;
    ::close(fd);
    if (bound && portIsFree(ntohs(a.sin_port))) return ntohs(a.sin_port);
  }
  return 0;
}

}  // namespace testsupport
