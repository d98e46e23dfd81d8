#pragma once
// The load of the road benchmarks as a process of its own: N TCP
// connections, each from its own loopback address, spread over several
// threads with an epoll loop each, send card records (0xC8 type 2, a record
// flag each) to a server and wait for the 0x44 that echoes each flag.
// Closed loop keeps a window of records outstanding per connection; open
// loop sends at a fixed rate whatever the answers. Running in another
// process with threads enough, the client is not what bounds the server.
//
// The parent starts the client (runClientProcess), the client connects
// every connection and says so, the parent measures what it wants of the
// connected fleet and says go, and the client prints its result line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "CommandFrameDecoder.h"
#include "DeviceFrame.h"

namespace loadclient {

using Clock = std::chrono::steady_clock;

struct Options {
  uint16_t port = 0;
  std::size_t count = 1;
  uint32_t firstAddress = 0x7F010001;
  int window = 4;
  int threads = 4;
  double seconds = 3;
  double pacedRate = 0;  // records per second over all connections; 0: closed loop
};

struct Result {
  std::size_t connected = 0;
  double rate = 0;  // answers per second within the load
  long acks = 0, lost = 0, duplicated = 0;
  double p50 = 0, p99 = 0, p999 = 0;  // ms, record to its answer
};

// The median, the 99th and the 99.9th percentile (sorted here).
inline void percentiles(std::vector<double>& all, Result& r) {
  std::sort(all.begin(), all.end());
  if (all.empty()) return;
  auto at = [&](std::size_t permille) {
    return all[std::min(all.size() - 1, all.size() * permille / 1000)];
  };
  r.p50 = at(500);
  r.p99 = at(990);
  r.p999 = at(999);
}

namespace detail {

constexpr uint8_t kAnswer = 0x44;

struct Connection {
  int fd = -1;
  uint32_t index = 0;
  uint32_t next = 0;
  std::string in;
  std::string out;
  std::unordered_map<uint32_t, Clock::time_point> outstanding;
};

struct ThreadState {
  std::vector<Connection> connections;
  long acks = 0, acksInLoad = 0, duplicated = 0;
  std::vector<double> latencies;
};

inline void queueRecord(Connection& c) {
  const uint32_t flag = c.index << 20 | (c.next++ & 0xFFFFF);
  char payload[96];
  const int n =
      std::snprintf(payload, sizeof payload, "%u|F|D|0|2024-01-01 00:00:00|1|1|1|d", flag);
  const auto frame = tavoksim::withLengthPrefix(tavoksim::encodeDeviceFrame(
      tavoksim::DeviceFrameKind::CardRecord, flag, std::string_view(payload, std::size_t(n))));
  c.out.append(reinterpret_cast<const char*>(frame.data()), frame.size());
  c.outstanding.emplace(flag, Clock::now());
}

inline void flush(Connection& c) {
  std::size_t sent = 0;
  while (sent < c.out.size()) {
    const ssize_t n = ::send(c.fd, c.out.data() + sent, c.out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += std::size_t(n);
  }
  c.out.erase(0, sent);
}

// Cuts the answers out of what came; each 0x44 for an outstanding flag is
// counted, and in closed loop a new record replaces it.
inline void readAnswers(ThreadState& t, Connection& c, bool inLoad, bool refill) {
  char chunk[16384];
  for (;;) {
    const ssize_t got = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got <= 0) break;
    c.in.append(chunk, std::size_t(got));
  }
  std::size_t used = 0;
  const auto now = Clock::now();
  while (used < c.in.size()) {
    const auto* p = reinterpret_cast<const uint8_t*>(c.in.data()) + used;
    const std::size_t held = c.in.size() - used;
    const auto length = tavoksim::commandFrameLength(p, held);
    if (!length) {  // a single-byte greeting or answer
      ++used;
      continue;
    }
    if (*length == 0 || *length > held) break;
    const auto frame = tavoksim::decodeCommandFrame(p, *length);
    used += *length;
    if (!frame || frame->command != kAnswer) continue;
    auto it = c.outstanding.find(frame->recordFlag());
    if (it == c.outstanding.end()) {
      ++t.duplicated;
      continue;
    }
    t.latencies.push_back(std::chrono::duration<double, std::milli>(now - it->second).count());
    c.outstanding.erase(it);
    ++t.acks;
    if (inLoad) ++t.acksInLoad;
    if (refill) queueRecord(c);
  }
  c.in.erase(0, used);
  if (!c.out.empty()) flush(c);
}

inline int connectFrom(uint32_t local, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(local);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  a.sin_addr.s_addr = htonl(0x7F000001);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// One thread's share of the load, from start to the end of the drain.
inline void runThread(ThreadState& t, const Options& o, Clock::time_point start,
                      Clock::time_point end) {
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  for (std::size_t i = 0; i < t.connections.size(); ++i) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = i;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, t.connections[i].fd, &e);
  }
  const bool closed = o.pacedRate == 0;
  if (closed)
    for (Connection& c : t.connections) {
      for (int w = 0; w < o.window; ++w) queueRecord(c);
      flush(c);
    }
  const double share = o.pacedRate / o.threads;
  long paced = 0;
  std::size_t nextConnection = 0;
  const auto drainEnd = end + std::chrono::seconds(2);
  epoll_event events[256];
  for (;;) {
    const auto now = Clock::now();
    const bool inLoad = now < end;
    if (!inLoad) {
      if (now >= drainEnd) break;
      bool any = false;
      for (const Connection& c : t.connections) any = any || !c.outstanding.empty();
      if (!any) break;
    }
    timespec wait{0, 10'000'000};
    if (!closed && inLoad && !t.connections.empty()) {
      const long due = long(std::chrono::duration<double>(now - start).count() * share) + 1;
      for (; paced < due; ++paced) {
        Connection& c = t.connections[nextConnection++ % t.connections.size()];
        queueRecord(c);
        flush(c);
      }
      const auto nextAt = start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(double(paced) / share));
      const auto gap = std::max(Clock::duration(0), nextAt - Clock::now());
      wait = {0, long(std::chrono::duration_cast<std::chrono::nanoseconds>(gap).count())};
    }
    int n = ::epoll_pwait2(ep, events, 256, &wait, nullptr);
    if (n < 0 && errno == ENOSYS)
      n = ::epoll_wait(ep, events, 256, int((wait.tv_nsec + 999'999) / 1'000'000));
    for (int i = 0; i < n; ++i)
      readAnswers(t, t.connections[events[i].data.u64], inLoad, closed && inLoad);
  }
  ::close(ep);
}

}  // namespace detail

// Connects every connection (returns how many are up), calls connected,
// then runs the load.
inline Result run(const Options& o, const std::function<void(std::size_t)>& connected) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  std::vector<detail::ThreadState> threads(std::size_t(std::max(1, o.threads)));
  Result r;
  for (std::size_t i = 0; i < o.count; ++i) {
    const int fd = detail::connectFrom(o.firstAddress + uint32_t(i), o.port);
    if (fd < 0) continue;
    detail::Connection c;
    c.fd = fd;
    c.index = uint32_t(i);
    threads[i % threads.size()].connections.push_back(std::move(c));
    ++r.connected;
  }
  connected(r.connected);
  const auto start = Clock::now();
  const auto end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  std::vector<std::thread> running;
  for (auto& t : threads) running.emplace_back([&] { detail::runThread(t, o, start, end); });
  for (auto& t : running) t.join();
  std::vector<double> all;
  long inLoad = 0;
  for (auto& t : threads) {
    r.acks += t.acks;
    inLoad += t.acksInLoad;
    r.duplicated += t.duplicated;
    for (auto& c : t.connections) {
      r.lost += long(c.outstanding.size());
      ::close(c.fd);
    }
    all.insert(all.end(), t.latencies.begin(), t.latencies.end());
  }
  r.rate = double(inLoad) / o.seconds;
  percentiles(all, r);
  return r;
}

// The client process's side: argv after "--client" is port, count, first
// address, window, threads, seconds, paced rate. Prints "connected N",
// waits for a line on standard input, runs and prints the result line.
inline int clientMain(int argc, char** argv) {
  if (argc < 9) return 2;
  Options o;
  o.port = uint16_t(std::atoi(argv[2]));
  o.count = std::size_t(std::atol(argv[3]));
  o.firstAddress = uint32_t(std::strtoul(argv[4], nullptr, 0));
  o.window = std::atoi(argv[5]);
  o.threads = std::atoi(argv[6]);
  o.seconds = std::atof(argv[7]);
  o.pacedRate = std::atof(argv[8]);
  const Result r = run(o, [](std::size_t n) {
    std::printf("connected %zu\n", n);
    std::fflush(stdout);
    char line[16];
    if (std::fgets(line, sizeof line, stdin) == nullptr) std::exit(1);
  });
  std::printf("result %zu %.1f %ld %ld %ld %.4f %.4f %.4f\n", r.connected, r.rate, r.acks, r.lost,
              r.duplicated, r.p50, r.p99, r.p999);
  return 0;
}

// Runs the load from a client process (this program started again with
// "--client"); whenConnected runs in this process once the fleet is up.
inline Result runClientProcess(const Options& o, const std::function<void()>& whenConnected) {
  int toChild[2], fromChild[2];
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  const std::vector<std::string> args = {"load-client",
                                         "--client",
                                         std::to_string(o.port),
                                         std::to_string(o.count),
                                         std::to_string(o.firstAddress),
                                         std::to_string(o.window),
                                         std::to_string(o.threads),
                                         std::to_string(o.seconds),
                                         std::to_string(o.pacedRate)};
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = -1;
  const int spawned =
      ::posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  Result r;
  if (spawned == 0) {
    FILE* in = ::fdopen(fromChild[0], "r");
    char line[256];
    while (std::fgets(line, sizeof line, in) != nullptr) {
      if (std::strncmp(line, "connected", 9) == 0) {
        whenConnected();
        ssize_t ignored = ::write(toChild[1], "go\n", 3);
        static_cast<void>(ignored);
      } else if (std::strncmp(line, "result", 6) == 0) {
        std::sscanf(line + 6, "%zu %lf %ld %ld %ld %lf %lf %lf", &r.connected, &r.rate, &r.acks,
                    &r.lost, &r.duplicated, &r.p50, &r.p99, &r.p999);
      }
    }
    std::fclose(in);
    int status = 0;
    ::waitpid(child, &status, 0);
  } else {
    ::close(fromChild[0]);
  }
  ::close(toChild[1]);
  return r;
}

}  // namespace loadclient
