#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace tavok {

// The administration socket: the library's own UDP socket from which
// controller commands go out and on which the controllers' replies arrive.
// Command 0 opens it and starts the receive thread; command 1 wakes the
// thread, joins it and closes the socket.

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
// its sender as "a.b.c.d:port". Returns the byte count, 0 for the wake
// datagram (accepted only from the socket's own address), -1 on error.
int receiveAdmin(uint8_t* buffer, std::string* sender);
// What the receive thread does with each datagram: the bytes (NUL after
// them), their count (at least 1) and the sender "a.b.c.d:port".
using AdminReplyHandler = void (*)(const uint8_t* data, int length, const std::string& sender);

// Thread body: receives while adminReceiveRunning() is set and hands each
// datagram to handler, which the starter chooses (the library's is
// processAdminReply).
void adminReceiveThread(AdminReplyHandler handler);
// Sends the wake datagram to the socket itself; when that fails the socket
// is shut down so the receive ends anyway (-1).
int wakeAdminSocket();

std::atomic<bool>& adminReceiveRunning();

}  // namespace tavok
