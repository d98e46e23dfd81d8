#include "sdk/admin/AdminChannel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "utility/config/Config.h"
#include "utility/log/RunLog.h"
#include "utility/net/AddressHelpers.h"

namespace tavok {

namespace {

std::atomic<int> gSocket{-1};

std::string addressText(const sockaddr_in& a) {
  return ipToString(ntohl(a.sin_addr.s_addr)) + ":" + std::to_string(ntohs(a.sin_port));
}

bool fitsBuffer(int length) { return length >= 1 && length <= kAdminReceiveSize; }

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
  const std::span<const SettingKey<AdminChannelSettings>> rows = adminChannelSettingKeys();
  if (readSettingInt(rows[0].place, 0) != 0) {
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  }
  std::string local = ip ? ip : readSettingText(rows[1].place, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = local.empty() ? htonl(INADDR_ANY) : inet_addr(local.c_str());
  int port = anyPort ? 0 : readSettingInt(rows[2].place, 0);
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
  // MSG_TRUNC gives the datagram's own length, even when it did not fit.
  ssize_t n = ::recvfrom(fd, buffer, kAdminReceiveSize, MSG_TRUNC,
                         reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n < 0) return -1;
  if (sender) *sender = fromLength >= sizeof from ? addressText(from) : std::string();
  return static_cast<int>(n);
}

// Only the stop ends the loop: it clears the flag and then wakes the
// receive. What arrives never does; a datagram that does not fit the
// buffer, empty or too long, is logged and dropped.
void adminReceiveThread(AdminReplyHandler handler) {
  static thread_local uint8_t buffer[kAdminReceiveSize + 1];
  std::string sender;
  while (adminReceiveRunning() && gSocket.load() >= 0) {
    int n = receiveAdmin(buffer, &sender);
    if (!adminReceiveRunning()) break;
    if (n < 0) continue;
    if (!fitsBuffer(n)) {
      writeLogLine("管理端口收到%d字节的数据报（应为1至%d字节），已丢弃：%s\n", n,
                   kAdminReceiveSize, sender.c_str());
      continue;
    }
    handler(buffer, n, sender);
  }
}

// Shutting the receive side down ends a blocked recvfrom at once, and every
// later one, so the wake-up cannot be missed or forged.
int wakeAdminSocket() {
  int fd = gSocket.load();
  if (fd < 0) return -1;
  ::shutdown(fd, SHUT_RD);
  return 0;
}

namespace {
constexpr SettingAt kOpening{SettingMoment::EachCall, SettingFile::Host};
constexpr SettingKey<AdminChannelSettings> kAdminRows[] = {
    intKey(kOpening, "net", "admin-is-broadcast", 1, &AdminChannelSettings::adminIsBroadcast),
    textKey(kOpening, "net", "local-admin-ip", 127, &AdminChannelSettings::localAdminIp),
    intKey(kOpening, "net", "local-admin-port", 0, &AdminChannelSettings::localAdminPort),
};
}  // namespace

std::span<const SettingKey<AdminChannelSettings>> adminChannelSettingKeys() { return kAdminRows; }

}  // namespace tavok
