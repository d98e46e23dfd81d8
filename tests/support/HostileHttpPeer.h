#pragma once
// An HTTP peer on 127.0.0.1 that answers as a broken or hostile server
// does: it closes inside the header, drips a byte a second, sends an endless
// chunked body or a huge one, or says nothing at all. Every connection is
// served on a thread of its own, so a held connection does not hold the
// next one. Each answer ends by itself after kLongest at the latest, and
// all of them when the peer is destroyed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testhttp {

enum class Hostility {
  Normal,          // a complete 200 answer with the body
  CloseInHeader,   // "HTTP/1.1 200 OK\r\nContent-Le" and the close
  Drip,            // the header at once, then its 1,000 bytes of body a byte a second
  EndlessChunked,  // a chunked body that never ends, as fast as it is read
  HugeBody,        // a Content-Length of kHugeBytes, all of it, as fast as it is read
  Silent,          // reads the request, never answers, keeps the connection
};

class HostilePeer {
 public:
  static constexpr uint64_t kHugeBytes = uint64_t(1) << 30;
  static constexpr std::chrono::seconds kLongest{120};

  explicit HostilePeer(Hostility hostility = Hostility::Normal, std::string body = "")
      : hostility_(hostility), body_(std::make_shared<const std::string>(std::move(body))) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~HostilePeer() {
    stop_ = true;
    acceptor_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::thread& t : served_) t.join();
    ::close(listener_);
  }
  HostilePeer(const HostilePeer&) = delete;
  HostilePeer& operator=(const HostilePeer&) = delete;

  // How the connections accepted from now on are answered.
  void set(Hostility hostility, std::string body = "") {
    std::lock_guard<std::mutex> lock(mutex_);
    hostility_ = hostility;
    body_ = std::make_shared<const std::string>(std::move(body));
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Requests read in full so far.
  int requests() const { return requests_.load(); }
  // Body and header bytes sent, all connections together.
  uint64_t bytesSent() const { return sent_.load(); }
  // Connections whose answer ended (sent, cut or given up by the client).
  int finished() const { return finished_.load(); }

  bool waitForRequests(int n, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (requests_.load() < n) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr int kMostConnections = 64;

  static bool waitFor(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, ms) > 0 && (p.revents & events) != 0;
  }

  void acceptLoop() {
    int accepted = 0;
    while (!stop_) {
      if (!waitFor(listener_, POLLIN, 50)) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (++accepted > kMostConnections) {
        ::close(fd);
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      served_.emplace_back([this, fd, h = hostility_, body = body_] {
        serve(fd, h, *body);
        ::close(fd);
        ++finished_;
      });
    }
  }

  // The request head and, when it says so, its Content-Length body.
  bool readRequest(int fd) {
    std::string data;
    const auto end = Clock::now() + std::chrono::seconds(10);
    std::size_t wanted = std::string::npos;
    while (!stop_ && Clock::now() < end) {
      const std::size_t head = data.find("\r\n\r\n");
      if (head != std::string::npos && wanted == std::string::npos) {
        const std::size_t at = data.find("Content-Length: ");
        wanted = head + 4 +
                 (at != std::string::npos && at < head ? std::stoul(data.substr(at + 16)) : 0);
      }
      if (wanted != std::string::npos && data.size() >= wanted) return true;
      if (!waitFor(fd, POLLIN, 50)) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      data.append(buffer, std::size_t(n));
    }
    return false;
  }

  // Sends all of text unless the client goes or the peer stops; false then.
  bool sendAll(int fd, const std::string& text, Clock::time_point end) {
    std::size_t done = 0;
    while (done < text.size()) {
      if (stop_ || Clock::now() >= end) return false;
      if (!waitFor(fd, POLLOUT, 50)) continue;
      const ssize_t n =
          ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
      if (n > 0) {
        done += std::size_t(n);
        sent_ += uint64_t(n);
      }
    }
    return true;
  }

  // Lets the client read what was sent before the close.
  void drain(int fd) {
    ::shutdown(fd, SHUT_WR);
    char sink[256];
    for (int i = 0; i < 40 && !stop_ && waitFor(fd, POLLIN, 50); ++i)
      if (::recv(fd, sink, sizeof sink, 0) <= 0) break;
  }

  static std::string filler(std::size_t n) {
    std::string text;
    while (text.size() < n) text += "99999999\n";
    text.resize(n);
    return text;
  }

  void serve(int fd, Hostility hostility, const std::string& body) {
    if (!readRequest(fd)) return;
    ++requests_;
    const auto end = Clock::now() + kLongest;
    switch (hostility) {
      case Hostility::Normal:
        if (sendAll(fd,
                    "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n",
                    end) &&
            sendAll(fd, body, end))
          drain(fd);
        return;
      case Hostility::CloseInHeader:
        sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Le", end);
        return;
      case Hostility::Drip: {
        if (!sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", end)) return;
        for (int i = 0; !stop_ && Clock::now() < end; ++i) {
          if (!sendAll(fd, std::string(1, i % 9 == 8 ? '\n' : '7'), end)) return;
          for (int slice = 0; slice < 20 && !stop_; ++slice)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return;
      }
      case Hostility::EndlessChunked: {
        if (!sendAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", end)) return;
        const std::string chunk = "10000\r\n" + filler(0x10000) + "\r\n";
        while (sendAll(fd, chunk, end)) {
        }
        return;
      }
      case Hostility::HugeBody: {
        if (!sendAll(
                fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kHugeBytes) + "\r\n\r\n",
                end))
          return;
        const std::string block = filler(0x10000);
        for (uint64_t n = 0; n < kHugeBytes && sendAll(fd, block, end); n += block.size()) {
        }
        return;
      }
      case Hostility::Silent:
        while (!stop_ && Clock::now() < end) {
          char sink[256];
          if (waitFor(fd, POLLIN, 50) && ::recv(fd, sink, sizeof sink, 0) <= 0) return;
        }
        return;
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> finished_{0};
  std::atomic<uint64_t> sent_{0};
  std::mutex mutex_;
  Hostility hostility_;                      // Guarded by mutex_.
  std::shared_ptr<const std::string> body_;  // Guarded by mutex_.
  std::vector<std::thread> served_;          // Guarded by mutex_.
  std::thread acceptor_;
};

}  // namespace testhttp
