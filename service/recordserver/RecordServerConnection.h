#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tavok {

// One TCP connection to the record server (IPv4), closed with its owner.
// Every operation is bounded by a time limit; sends never raise SIGPIPE.
// Not shared between threads.
class RecordServerConnection {
 public:
  using Clock = std::chrono::steady_clock;

  RecordServerConnection() = default;
  ~RecordServerConnection();
  RecordServerConnection(const RecordServerConnection&) = delete;
  RecordServerConnection& operator=(const RecordServerConnection&) = delete;

  // Connects to host (a dotted address or a name) and port within timeout;
  // false when that fails.
  bool open(const std::string& host, int port, std::chrono::milliseconds timeout);
  // Sends all bytes by the deadline: their count, or -1 when not all went.
  ssize_t send(std::string_view bytes, Clock::time_point deadline);
  // One read of at most size bytes by the deadline: the count, 0 when the
  // peer has closed, -1 on an error or at the deadline.
  ssize_t receive(char* buffer, std::size_t size, Clock::time_point deadline);
  void close();

 private:
  // Waits until the socket is ready for events; false at the deadline.
  bool waitFor(short events, Clock::time_point deadline);

  int fd_ = -1;
};

}  // namespace tavok
