#pragma once
// The servers the main road is measured against. Each has epoll loops
// (one thread each; accepted connections dealt round robin), cuts the
// controllers' 0xC8 frames out of the stream and answers every frame with a
// 37-byte 0x44 that echoes its record flag, one send per connection per
// wake-up:
//   - bare (logBytesPerRecord 0): nothing more, the physical limit;
//   - same-work reference: in addition appends logBytesPerRecord bytes of
//     log text per record to a file, one write per wake-up, as the least
//     the service's road must do per record.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace referenceserver {

class ReferenceServer {
 public:
  // threads epoll loops on port; the log file only when logBytesPerRecord > 0.
  ReferenceServer(int port, int threads, std::size_t logBytesPerRecord = 0,
                  const std::string& logPath = "")
      : logBytes_(logBytesPerRecord) {
    if (logBytes_ > 0) {
      log_ = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      const std::string line = "2024-01-01 00:00:00 [000001] reference log line of the road\n";
      while (logText_.size() < logBytes_ * 256) logText_ += line;
    }
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 4096);
    for (int i = 0; i < threads; ++i) loops_.push_back(std::make_unique<Loop>());
    for (auto& loop : loops_) loop->thread = std::thread([this, l = loop.get()] { run(*l); });
    acceptor_ = std::thread([this] { accept(); });
  }
  ~ReferenceServer() {
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    acceptor_.join();
    for (auto& loop : loops_) {
      loop->thread.join();
      for (auto& [fd, buffer] : loop->buffers) ::close(fd);
      ::close(loop->epoll);
    }
    ::close(listen_);
    if (log_ >= 0) ::close(log_);
  }
  ReferenceServer(const ReferenceServer&) = delete;
  ReferenceServer& operator=(const ReferenceServer&) = delete;

 private:
  struct Loop {
    int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    std::thread thread;
    std::unordered_map<int, std::string> buffers;
  };

  void accept() {
    std::size_t next = 0;
    while (!stop_) {
      const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      int on = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      Loop& loop = *loops_[next++ % loops_.size()];
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.fd = c;
      ::epoll_ctl(loop.epoll, EPOLL_CTL_ADD, c, &e);
    }
  }

  void run(Loop& loop) {
    epoll_event events[256];
    while (!stop_) {
      const int n = ::epoll_wait(loop.epoll, events, 256, 50);
      std::size_t records = 0;
      for (int i = 0; i < n; ++i) records += serve(loop, events[i].data.fd);
      if (records > 0 && log_ >= 0) writeLog(records);
    }
  }

  void writeLog(std::size_t records) {
    std::size_t left = records * logBytes_;
    while (left > 0) {
      const std::size_t n = std::min(left, logText_.size());
      if (::write(log_, logText_.data(), n) <= 0) return;
      left -= n;
    }
  }

  // Answers the whole frames that came; returns how many.
  std::size_t serve(Loop& loop, int fd) {
    char chunk[16384];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) {
      ::epoll_ctl(loop.epoll, EPOLL_CTL_DEL, fd, nullptr);
      ::close(fd);
      loop.buffers.erase(fd);
      return 0;
    }
    std::string& b = loop.buffers[fd];
    b.append(chunk, std::size_t(got));
    std::string out;
    std::size_t used = 0, records = 0;
    // Over TCP each frame comes behind a 4-byte big-endian length.
    while (b.size() - used >= 4) {
      const auto* p = reinterpret_cast<const uint8_t*>(b.data()) + used;
      const std::size_t length =
          4 + (std::size_t(p[0]) << 24 | std::size_t(p[1]) << 16 | std::size_t(p[2]) << 8 | p[3]);
      if (b.size() - used < length) break;
      std::string f(16, char(0x55));
      f.append(12, char(0xFF));
      f += {char(0x44), 0, 0, 4};
      f.append(reinterpret_cast<const char*>(p) + 8, 4);  // the record flag
      uint8_t sum = 0;
      for (std::size_t k = 28; k < f.size(); ++k) sum = uint8_t(sum + f[k]);
      f += char(sum);
      out += f;
      used += length;
      ++records;
    }
    b.erase(0, used);
    if (!out.empty()) ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    return records;
  }

  const std::size_t logBytes_;
  int log_ = -1;
  std::string logText_;
  int listen_ = -1;
  std::atomic<bool> stop_{false};
  std::vector<std::unique_ptr<Loop>> loops_;
  std::thread acceptor_;
};

}  // namespace referenceserver
