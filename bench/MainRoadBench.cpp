// The main road under load: N simulated controllers (each its own loopback
// address and TCP connection) send card records closed-loop, a window of
// outstanding records each, to the door service in its default
// configuration, and wait for each 0x44. The same traffic against a bare
// epoll server that answers every frame with a frame of the same size
// gives the physical limit.
//
//   build/bench/bench_MainRoadBench [seconds-per-load] [thread-cnt]
//
// seconds-per-load defaults to 3; thread-cnt, when given, is written as
// [net] thread-cnt (the message pool's workers) into the service's
// config.ini, else the key stays absent (the default configuration).
//
// The library's run-log echo goes to standard output, which the benchmark
// sends to /dev/null; the figures go to standard error.
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "FleetLoad.h"
#include "SimFleet.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tavoksim::Received;
using tavoksim::ReceivedKind;
using tavoksim::SimController;

// Goes to runLoad as the window. In closed loop each first answer sends exactly one new record, so
// the count in flight holds steady.
constexpr int kWindow = 4;

// Reads this process's resident memory from the kernel's VmRSS line, which is in KiB; atol skips
// the blanks after the six-character label. Gives 0 when the line is not found.
long rssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

using fleetload::freePort;

std::atomic<long> gReports{0};
std::mutex gReportMutex;
std::unordered_map<std::string, int> gReportTexts;
// Counts reports of kind 2 and tallies them by a shortened key, the first 10 characters plus
// everything from the last '|' on: "0123456789,abc|77" is kept as "0123456789|77". The text must
// therefore hold at least 10 characters and a '|'.
int hostCallback(int kind, const char* text) {
  if (kind == 2) {
    gReports.fetch_add(1);
    std::lock_guard<std::mutex> lock(gReportMutex);
    ++gReportTexts[std::string(text, 10) + std::strrchr(text, '|')];
  }
  return 0;
}

// A bare server: epoll, length-prefixed frames in, one 37-byte frame out
// per frame, echoing the frame's flag.
class BareServer {
 public:
  explicit BareServer(int port) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 4096);
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    add(listen_);
    // Started last, because run() uses both descriptors at once.
    thread_ = std::thread([this] { run(); });
  }
  // run() sees stop_ within one 50 ms wait at most. The join has to come before the closes, since
  // until then the thread still uses the descriptors and buffers_.
  ~BareServer() {
    stop_ = true;
    thread_.join();
    for (auto& [fd, buffer] : buffers_) ::close(fd);
    ::close(listen_);
    ::close(epoll_);
  }

 private:
  void add(int fd) {
    epoll_event e{};
    // Level-triggered: bytes left unread by one recv, or connections left waiting by one accept,
    // are reported again by the next epoll_wait.
    e.events = EPOLLIN;
    e.data.fd = fd;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
  }
  void run() {
    epoll_event events[256];
    while (!stop_) {
      int n = ::epoll_wait(epoll_, events, 256, 50);
      for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == listen_) {
          int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
          if (c >= 0) add(c);
          continue;
        }
        serve(fd);
      }
    }
  }
  // Takes one chunk from a connection, answers every complete frame in it and keeps an unfinished
  // tail in buffers_ for the next call.
  void serve(int fd) {
    std::string& b = buffers_[fd];
    char chunk[16384];
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) {
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
      ::close(fd);
      // The kernel hands out closed descriptor numbers again, so a leftover tail would be taken
      // for the start of a new connection's first frame. This also ends the life of b.
      buffers_.erase(fd);
      return;
    }
    b.append(chunk, std::size_t(got));
    std::string out;
    while (b.size() >= 4) {
      // The length is big-endian and does not count its own four bytes: 00 00 00 21 means 33 more,
      // so the frame is complete at 37. The uint8_t casts stop bytes from 0x80 up from being
      // sign-extended.
      uint32_t len = uint32_t(uint8_t(b[0])) << 24 | uint32_t(uint8_t(b[1])) << 16 |
                     uint32_t(uint8_t(b[2])) << 8 | uint8_t(b[3]);
      if (b.size() < 4 + len) break;
      // The answer is 16 + 12 + 4 + 4 + 1 = 37 bytes. The flag is copied from bytes 8 to 11 of the
      // request, so a request must be at least 12 bytes long.
      std::string f(16, char(0x55));
      f.append(12, char(0xFF));
      f += {char(0x44), 0, 0, 4};
      f.append(b, 8, 4);  // the flag
      uint8_t sum = 0;
      // Sums bytes 28 to 35, the command group and the flag, modulo 256. Flag 00 00 00 01 gives
      // 0x44 + 4 + 1 = 0x49.
      for (std::size_t k = 28; k < f.size(); ++k) sum = uint8_t(sum + f[k]);
      f += char(sum);
      out += f;
      b.erase(0, 4 + len);
    }
    // All answers to one chunk leave in a single send.
    if (!out.empty()) ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
  }
  int listen_ = -1, epoll_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::unordered_map<int, std::string> buffers_;
};

struct Result {
  double rate = 0;
  double p50 = 0, p99 = 0;  // ms
  // lost counts records still unanswered after the final wait; duplicated counts answers whose
  // flag was no longer outstanding.
  long lost = 0, duplicated = 0;
  std::size_t connected = 0;
  long rssDeltaKiB = 0;  // connected fleet, both ends of every connection
};

// One run against the server on port: closed loop (a window of outstanding
// records per controller) when pacedRate is 0, else open loop, records sent
// round robin at pacedRate per second whatever the answers.
Result drive(int port, std::size_t n, std::chrono::seconds length, uint32_t firstAddress,
             double pacedRate = 0) {
  // Taken before the fleet exists, so the later difference covers its connections.
  const long rssBefore = rssKiB();
  tavoksim::SimFleetOptions options;
  options.count = n;
  options.controller.server = {0x7F000001, uint16_t(port)};
  options.controller.localAddress = firstAddress;
  options.controller.keepReceived = false;
  tavoksim::SimFleet fleet(options);

  // One controller's bookkeeping, shared under its mutex by sendOne and the observer. Held by
  // pointer because a mutex cannot be moved when the vector grows.
  struct State {
    std::mutex mutex;
    std::unordered_map<uint32_t, Clock::time_point> outstanding;
    uint32_t next = 0;
    long acks = 0, duplicates = 0;
    std::vector<double> latencies;
  };
  std::vector<std::unique_ptr<State>> states;
  for (std::size_t i = 0; i < n; ++i) states.push_back(std::make_unique<State>());
  std::atomic<bool> sending{true};

  auto sendOne = [&](std::size_t i) {
    State& s = *states[i];
    uint32_t flag;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      // The upper 12 bits hold the controller index and the lower 20 its record counter:
      // controller 3's sixth record gets 0x00300005. Flags stay distinct for indexes below 4096
      // and until a counter wraps after 1,048,576 records.
      flag = uint32_t(i) << 20 | (s.next++ & 0xFFFFF);
      // Entered before the send, or a quick answer would find no entry and count as a duplicate.
      s.outstanding[flag] = Clock::now();
    }
    char payload[96];
    std::snprintf(payload, sizeof payload, "%u|F|D|0|2024-01-01 00:00:00|1|1|1|d", flag);
    fleet.at(i).sendDeviceFrame(tavoksim::DeviceFrameKind::CardRecord, flag, payload);
  };
  for (std::size_t i = 0; i < n; ++i) {
    fleet.at(i).setObserver([&, i](const SimController&, const Received& r) {
      if (r.kind != ReceivedKind::CommandFrame || !r.frame || r.frame->command != 0x44) return;
      const uint32_t flag = r.frame->recordFlag();
      State& s = *states[i];
      {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.outstanding.find(flag);
        // Returning here also keeps a repeated answer from sending a further record and so
        // widening the window.
        if (it == s.outstanding.end()) {
          ++s.duplicates;
          return;
        }
        s.latencies.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - it->second).count());
        s.outstanding.erase(it);
        ++s.acks;
      }
      // Runs after the lock is released, since sendOne takes the same non-recursive mutex. Paced
      // runs send nothing from here, as their records do not depend on answers.
      if (sending && pacedRate == 0) sendOne(i);
    });
  }
  Result result;
  result.connected = fleet.openAll();
  std::this_thread::sleep_for(500ms);  // accepted and registered
  result.rssDeltaKiB = rssKiB() - rssBefore;
  const double seconds = fleetload::runLoad(n, kWindow, length, pacedRate, sendOne);
  // Answers that come in from now on are still counted but start no new record.
  sending = false;
  std::this_thread::sleep_for(2s);  // the last answers
  std::vector<double> all;
  long acks = 0;
  for (auto& s : states) {
    // The fleet is still open, so an observer may yet be running.
    std::lock_guard<std::mutex> lock(s->mutex);
    acks += s->acks;
    result.lost += long(s->outstanding.size());
    result.duplicated += s->duplicates;
    all.insert(all.end(), s->latencies.begin(), s->latencies.end());
  }
  result.rate = acks / seconds;
  fleetload::percentiles(all, result.p50, result.p99);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const auto length = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 3);
  FILE* out = stderr;
  int devnull = ::open("/dev/null", O_WRONLY);
  ::dup2(devnull, 1);

  namespace fs = std::filesystem;
  char pattern[] = "/tmp/tavok-bench-XXXXXX";
  const std::string folder = ::mkdtemp(pattern);
  const char* build = std::getenv("TAVOK_BUILD_DIR");
  // Without TAVOK_BUILD_DIR the library is looked for two levels up from the program:
  // build/bench/bench_MainRoadBench leads to build/libtavok.so.
  std::string library =
      std::string(build ? build : fs::path(argv[0]).parent_path().parent_path().string()) +
      "/libtavok.so";
  // Has to precede the change of current folder below, as the library path may be relative.
  fs::copy_file(library, folder + "/libtavok.so");
  const int port = freePort();
  {
    std::ofstream config(folder + "/config.ini");
    config << "[net]\r\nport=" << port << "\r\nantiback-service-port=0\r\n";
    if (argc > 2) config << "thread-cnt=" << std::atoi(argv[2]) << "\r\n";
  }
  fs::current_path(folder);
  void* handle = ::dlopen((folder + "/libtavok.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(out, "cannot load %s: %s\n", library.c_str(), dlerror());
    return 1;
  }
  auto call = reinterpret_cast<char* (*)(int, const char*)>(::dlsym(handle, "call"));
  auto release = reinterpret_cast<void (*)(char*)>(::dlsym(handle, "freeBuffer"));
  auto setCallback =
      reinterpret_cast<void (*)(int (*)(int, const char*))>(::dlsym(handle, "setCallback"));
  // Installed before the service starts, so that reports are counted from the beginning.
  setCallback(hostCallback);
  char* started = call(0, "");
  std::fprintf(out, "service start: %s (port %d, run folder %s, thread-cnt %s)\n", started, port,
               folder.c_str(), argc > 2 ? argv[2] : "absent");
  release(started);

  const int barePort = freePort();
  BareServer bare(barePort);
  std::fprintf(out, "%6s %10s %10s %8s %8s %9s %6s %6s %8s %7s %9s\n", "ctrls", "acks/s", "bare/s",
               "ratio", "p50 ms", "p99 ms", "lost", "dup", "reports", "rep dup", "KiB/ctrl");
  uint32_t address = 0x7F010001;
  for (std::size_t n : {std::size_t(1), std::size_t(100), std::size_t(1000)}) {
    Result limit = drive(barePort, n, length, address);
    // Cleared after the bare run so that the figures cover this service run alone.
    gReports = 0;
    {
      std::lock_guard<std::mutex> lock(gReportMutex);
      gReportTexts.clear();
    }
    Result ours = drive(port, n, length, address + 0x10000);
    long reportDuplicates = 0;
    {
      std::lock_guard<std::mutex> lock(gReportMutex);
      // A key seen three times adds two.
      for (auto& [text, count] : gReportTexts) reportDuplicates += count - 1;
    }
    // KiB/ctrl is the service run's memory growth less the bare run's, divided by n. Both runs
    // include the simulated clients, so what remains is roughly the service's extra cost per
    // connection over the bare server.
    std::fprintf(
        out,
        "%6zu %10.0f %10.0f %8.3f %8.3f %9.3f %6ld %6ld %8ld %7ld %9.1f  (%zu/%zu connected)\n", n,
        ours.rate, limit.rate, limit.rate > 0 ? ours.rate / limit.rate : 0, ours.p50, ours.p99,
        ours.lost, ours.duplicated, gReports.load(), reportDuplicates,
        double(ours.rssDeltaKiB - limit.rssDeltaKiB) / double(n), ours.connected, n);
    address += 0x20000;
    if (n == 100) {
      // Half the closed-loop rate just measured, to show latency away from saturation. A measured
      // rate of 0 would make this another closed-loop run.
      Result paced = drive(port, n, length, address, ours.rate / 2);
      std::fprintf(out,
                   "%6zu paced at half the peak (%.0f/s): %.0f acks/s, p50 %.3f ms, p99 %.3f ms, "
                   "lost %ld, dup %ld\n",
                   n, ours.rate / 2, paced.rate, paced.p50, paced.p99, paced.lost,
                   paced.duplicated);
      address += 0x20000;
    }
  }
  char* stopped = call(1, "");
  // Must come before dlclose, because release points into the library.
  release(stopped);
  ::dlclose(handle);
  // Leaves the run folder before it is deleted. TAVOK_KEEP_SITE, set to any value, keeps it.
  fs::current_path("/");
  if (!std::getenv("TAVOK_KEEP_SITE")) fs::remove_all(folder);
  return 0;
}
