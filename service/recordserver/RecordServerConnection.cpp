#include "service/recordserver/RecordServerConnection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tavok {

namespace {

// The server's IPv4 address; false when the text names none.
bool resolve(const std::string& host, int port, sockaddr_in& address) {
  if (host.empty() || port < 1 || port > 65535) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  address = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  ::freeaddrinfo(found);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return true;
}

}  // namespace

RecordServerConnection::~RecordServerConnection() { close(); }

void RecordServerConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RecordServerConnection::open(const std::string& host, int port,
                                  std::chrono::milliseconds timeout) {
  close();
  sockaddr_in address{};
  if (!resolve(host, port, address)) return false;
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  const auto deadline = Clock::now() + timeout;
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  int error = errno;
  if (error == EINPROGRESS && waitFor(POLLOUT, deadline)) {
    socklen_t length = sizeof error;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0) return true;
  }
  close();
  return false;
}

ssize_t RecordServerConnection::send(std::string_view bytes, Clock::time_point deadline) {
  std::size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(POLLOUT, deadline)) {
      continue;
    } else {
      return -1;
    }
  }
  return fd_ >= 0 ? static_cast<ssize_t>(sent) : -1;
}

ssize_t RecordServerConnection::receive(char* buffer, std::size_t size,
                                        Clock::time_point deadline) {
  while (fd_ >= 0) {
    const ssize_t n = ::recv(fd_, buffer, size, 0);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(POLLIN, deadline)) return -1;
  }
  return -1;
}

bool RecordServerConnection::waitFor(short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
    if (n > 0) return true;  // ready, or an error the next call reports
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace tavok
