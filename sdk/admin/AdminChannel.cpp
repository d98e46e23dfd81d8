#include "sdk/admin/AdminChannel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utility/net/AddressHelpers.h"
#include "utility/base/Config.h"

namespace tavok {

namespace {

constexpr char kHostConfig[] = ".\\config.ini";
constexpr char kWakeText[] = "xxx";

std::atomic<int> gSocket{-1};

std::string addressText(const sockaddr_in& a) {
  return ipToString(ntohl(a.sin_addr.s_addr)) + ":" + std::to_string(ntohs(a.sin_port));
}

// Where the socket can be reached from itself: its bound address, or the
// loopback address when it is bound to any address.
bool ownAddress(int fd, sockaddr_in& out) {
  socklen_t length = sizeof out;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&out), &length) != 0) return false;
  if (out.sin_addr.s_addr == htonl(INADDR_ANY)) out.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return true;
}

bool isWakeFromSelf(int fd, const uint8_t* data, ssize_t n, const sockaddr_in& from) {
  if (n != 3 || std::memcmp(data, kWakeText, 3) != 0) return false;
  sockaddr_in self{};
  return ownAddress(fd, self) && self.sin_addr.s_addr == from.sin_addr.s_addr &&
         self.sin_port == from.sin_port;
}

}  // namespace

std::atomic<bool>& adminReceiveRunning() {
  static std::atomic<bool> running{false};
  return running;
}

int adminSocket() { return gSocket.load(); }

void closeAdminSocket() {
  int fd = gSocket.exchange(-1);
  if (fd >= 0) ::close(fd);
}

int openAdminSocket(bool anyPort, const char* ip) {
  closeAdminSocket();
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  gSocket = fd;
  if (iniReadInt("net", "admin-is-broadcast", 1, kHostConfig) != 0) {
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  }
  std::string local = ip ? ip : iniReadText("net", "local-admin-ip", "", kHostConfig, 128);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = local.empty() ? htonl(INADDR_ANY) : inet_addr(local.c_str());
  int port = anyPort ? 0 : iniReadInt("net", "local-admin-port", 0, kHostConfig);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  int loop = 1;
  if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) return -3;
  return 0;
}

int receiveAdmin(uint8_t* buffer, std::string* sender) {
  int fd = gSocket.load();
  if (fd < 0) return -1;
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  std::memset(buffer, 0, kAdminReceiveSize + 1);
  ssize_t n = ::recvfrom(fd, buffer, kAdminReceiveSize, 0, reinterpret_cast<sockaddr*>(&from),
                         &fromLength);
  if (n < 0) return -1;
  if (isWakeFromSelf(fd, buffer, n, from)) return 0;
  if (sender) *sender = fromLength >= sizeof from ? addressText(from) : std::string();
  return static_cast<int>(n);
}

void adminReceiveThread(AdminReplyHandler handler) {
  static thread_local uint8_t buffer[kAdminReceiveSize + 1];
  std::string sender;
  while (adminReceiveRunning() && gSocket.load() >= 0) {
    int n = receiveAdmin(buffer, &sender);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR || errno == ECONNREFUSED) continue;
      if (!adminReceiveRunning()) break;
      continue;
    }
    handler(buffer, n, sender);
  }
}

int wakeAdminSocket() {
  int fd = gSocket.load();
  if (fd < 0) return -1;
  sockaddr_in self{};
  if (ownAddress(fd, self) &&
      ::sendto(fd, kWakeText, 3, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&self), sizeof self) == 3)
    return 0;
  ::shutdown(fd, SHUT_RDWR);
  return -1;
}

}  // namespace tavok
