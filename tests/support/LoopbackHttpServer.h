/*
 * Serves scripted HTTP answers from a loopback socket that listens as soon as the constructor
 * returns. The loop thread takes a connection, reads the head and its Content-Length body, stores
 * a copy of the request, calls the handler and sends what it returns. The handler therefore runs
 * on the server's thread, not the test's. The mutex guards the stored requests, and the stop flag,
 * looked at between short polls, ends the loop. A silent answer occupies the thread until
 * destruction, so later connections wait unaccepted.
 */
#pragma once
// A small HTTP server on 127.0.0.1 for the client tests: it records every
// request and answers with what the test scripts (raw bytes, a cut answer,
// or no answer at all). One connection at a time, on its own thread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testhttp {

struct Request {
  std::string method;
  std::string path;
  std::string head;  // request line and headers
  std::string body;
};

struct Response {
  std::string raw;           // bytes sent as they are
  // For ok("hello") raw is 61 bytes, 56 of them head, so 58 here delivers the head and "he" under
  // a Content-Length of 5.
  std::size_t sendOnly = 0;  // when > 0: send this many bytes, then close
  bool silent = false;       // read the request, never answer
};

// Each header line in extra must bring its own CRLF, because the blank line that ends the head
// follows it directly.
inline Response ok(const std::string& body, int status = 200, const std::string& extra = "") {
  Response r;
  r.raw = "HTTP/1.1 " + std::to_string(status) +
          " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
          extra + "\r\n" + body;
  return r;
}

class Server {
 public:
  using Handler = std::function<Response(const Request&)>;

  // port 0: one the kernel picks.
  explicit Server(Handler handler, int port = 0) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    // With port 0 the number is known only after the bind, so it is read back from the socket.
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Server() {
    // Set before the join, which would otherwise never return; the listener is closed only once
    // the thread has stopped polling it.
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int connections() const { return connections_.load(); }
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  bool waitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }

  void run() {
    while (!stop_) {
      if (!waitReadable(listener_, 50)) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Counted before anything is read, so a connection that sends no complete head still counts.
      ++connections_;
      serve(fd);
      ::close(fd);
    }
  }

  bool readRequest(int fd, Request& request) {
    std::string data;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t headEnd = std::string::npos;
    std::size_t wanted = 0;
    while (std::chrono::steady_clock::now() < deadline && !stop_) {
      // With headEnd 40 and a Content-Length of 5, the request is whole at 49 bytes; the 4 is the
      // blank line's CRLFCRLF.
      if (headEnd != std::string::npos && data.size() >= headEnd + 4 + wanted) break;
      if (!waitReadable(fd, 50)) continue;
      char buffer[4096];
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      data.append(buffer, n);
      if (headEnd == std::string::npos) {
        headEnd = data.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
          std::string head = data.substr(0, headEnd);
          std::size_t at = head.find("Content-Length: ");
          // Without this exact spelling in the head, wanted stays 0 and the body is left empty.
          if (at != std::string::npos) wanted = std::stoul(head.substr(at + 16));
        }
      }
    }
    if (headEnd == std::string::npos) return false;
    request.head = data.substr(0, headEnd);
    request.body = data.substr(headEnd + 4, wanted);
    std::size_t sp1 = request.head.find(' ');
    std::size_t sp2 = request.head.find(' ', sp1 + 1);
    request.method = request.head.substr(0, sp1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives 2 characters from 4, "/a".
    request.path = request.head.substr(sp1 + 1, sp2 - sp1 - 1);
    return true;
  }

  void serve(int fd) {
    Request request;
    if (!readRequest(fd, request)) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
    }
    // The request is stored first, so a client holding its answer finds it in requests(); the lock
    // is already released, so the handler may call that too.
    Response response = handler_(request);
    if (response.silent) {
      while (!stop_) waitReadable(fd, 50);  // hold the connection until the end
      return;
    }
    std::size_t length = response.sendOnly > 0 ? response.sendOnly : response.raw.size();
    ::send(fd, response.raw.data(), length, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    // Let the client read everything before the close.
    char sink[256];
    // Closing with unread input can reset the connection and lose the answer; this stops at the
    // client's close or the first quiet 50 ms.
    for (int i = 0; i < 40 && waitReadable(fd, 50); ++i)
      if (::recv(fd, sink, sizeof sink, 0) <= 0) break;
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace testhttp
