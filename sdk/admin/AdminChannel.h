#pragma once
#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "utility/config/SettingKey.h"

namespace tavok {

// The administration socket: the library's own UDP socket from which
// controller commands go out and on which the controllers' replies arrive.
// Command 0 opens it and starts the receive thread; command 1 clears
// adminReceiveRunning, wakes the thread, joins it and closes the socket.

inline constexpr int kAdminReceiveSize = 20000;

// 0 on success, -1 when the socket cannot be created or bound, -3 when the
// multicast-loop option cannot be set. anyPort binds any local port; ip (or
// [net] local-admin-ip when null) the local address.
int openAdminSocket(bool anyPort, const char* ip);
// Closes the socket (after the receive thread has ended).
void closeAdminSocket();
// The socket's descriptor, -1 when none is open.
int adminSocket();

// One datagram into buffer (kAdminReceiveSize + 1 bytes, NUL-terminated),
// its sender as "a.b.c.d:port" (empty when there is none). Returns the
// datagram's own length, which may be 0 or more than kAdminReceiveSize
// (then only the first kAdminReceiveSize bytes are in the buffer), or -1 on
// a receive error.
int receiveAdmin(uint8_t* buffer, std::string* sender);
// What the receive thread does with each datagram: the bytes (NUL after
// them), their count (at least 1) and the sender "a.b.c.d:port".
using AdminReplyHandler = void (*)(const uint8_t* data, int length, const std::string& sender);

// Thread body: receives while adminReceiveRunning() is set and hands each
// datagram of 1 to kAdminReceiveSize bytes to handler, which the starter
// chooses (the library's is processAdminReply); any other length is logged
// and dropped. It ends only once the flag is cleared.
void adminReceiveThread(AdminReplyHandler handler);
// Wakes the receive thread after adminReceiveRunning() was cleared, by
// shutting the socket's receive side down: 0, or -1 when no socket is open.
int wakeAdminSocket();

std::atomic<bool>& adminReceiveRunning();

// What openAdminSocket reads of the host program's config.ini, each row at
// each opening where it is needed.
struct AdminChannelSettings {
  int adminIsBroadcast = 1;
  std::string localAdminIp;
  int localAdminPort = 0;
};
std::span<const SettingKey<AdminChannelSettings>> adminChannelSettingKeys();

}  // namespace tavok
