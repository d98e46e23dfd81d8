// The area server under a sustained stream of card verifications of cards
// it has never seen (each one a new key in antiback.ini), sent open loop at
// a fixed rate from one loopback UDP socket. The service runs in tavok-host
// serving from a folder of its own (the sample configuration with the area
// server on), its output drained.
//
//   build/bench/bench_AreaServerBench [seconds [per-second [library]]]
//
// Defaults: 60 s at 10,000 verifications a second, the build's
// libtavok.so. Printed: per tenth of the run the verifications answered a
// second and the latency p50/p99/max (request sent to answer received);
// then the whole run's figures, the requests left unanswered, the host's
// resident memory and the size of antiback.ini after the stop.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AreaStream.h"
#include "FleetLoad.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool replaceLine(std::string& text, const std::string& line, const std::string& with) {
  const std::size_t at = text.find("\n" + line + "\n");
  if (at == std::string::npos) return false;
  text.replace(at + 1, line.size(), with);
  return true;
}

long residentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// tavok-host --serve in folder; its output read and dropped, its start seen.
class Host {
 public:
  bool start(const std::string& folder) {
    int toHost[2], fromHost[2];
    if (::pipe(toHost) != 0 || ::pipe(fromHost) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(toHost[0], 0);
      ::dup2(fromHost[1], 1);
      ::close(toHost[1]);
      ::close(fromHost[0]);
      if (::chdir(folder.c_str()) != 0) ::_exit(126);
      ::execl((folder + "/tavok-host").c_str(), "tavok-host", "--serve",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(toHost[0]);
    ::close(fromHost[1]);
    input_ = toHost[1];
    output_ = fromHost[0];
    reader_ = std::thread([this] {
      std::string tail;
      char buffer[65536];
      for (ssize_t n; (n = ::read(output_, buffer, sizeof buffer)) > 0;) {
        if (serving_) continue;
        tail.append(buffer, std::size_t(n));
        if (tail.find("OK-NONE-Success\n") != std::string::npos) serving_ = true;
        if (tail.size() > 4096) tail.erase(0, tail.size() - 64);
      }
    });
    const auto deadline = Clock::now() + 20s;
    while (!serving_ && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return serving_;
  }
  // Ends the input: the host stops the service (the tables are written
  // back) and ends.
  void finish() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    if (reader_.joinable()) reader_.join();
    if (output_ >= 0) ::close(output_);
    output_ = -1;
  }
  ~Host() { finish(); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
  std::thread reader_;
  std::atomic<bool> serving_{false};
};

void printSlice(const char* label, double seconds, const std::vector<uint32_t>& latencies) {
  std::fprintf(stderr, "%-10s %10.0f %9.3f %9.3f %9.3f\n", label,
               double(latencies.size()) / seconds,
               tavoksim::latencyQuantile(latencies, 0.50) / 1000.0,
               tavoksim::latencyQuantile(latencies, 0.99) / 1000.0,
               tavoksim::latencyQuantile(latencies, 1.0) / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const long perSecond = argc > 2 ? std::max(1L, std::atol(argv[2])) : 10000;
  const fs::path build = fs::absolute(argv[0]).parent_path().parent_path();
  const std::string library = argc > 3 ? argv[3] : (build / "libtavok.so").string();

  char pattern[] = "/tmp/tavok-area-bench-XXXXXX";
  const std::string folder = ::mkdtemp(pattern);
  fs::copy_file(build / "host/tavok-host", folder + "/tavok-host");
  fs::copy_file(library, folder + "/libtavok.so");
  const int port = fleetload::freePort(), areaPort = fleetload::freePort();
  std::string config =
      readFile((fs::path(__FILE__).parent_path() / "../config/config.ini").string());
  const bool edited = replaceLine(config, "port=50000", "port=" + std::to_string(port)) &&
                      replaceLine(config, "antiback-service-port=0",
                                  "antiback-service-port=" + std::to_string(areaPort)) &&
                      replaceLine(config, "enable-area-server=0", "enable-area-server=1");
  if (!edited) {
    std::fprintf(stderr, "the sample config.ini has not the expected lines\n");
    return 1;
  }
  std::ofstream(folder + "/config.ini", std::ios::binary) << config;

  Host host;
  if (!host.start(folder)) {
    std::fprintf(stderr, "tavok-host did not start in %s\n", folder.c_str());
    return 1;
  }
  const long residentBefore = residentKib(host.pid());
  std::fprintf(stderr, "area server on port %d, %s, %d s at %ld verifications/s of fresh cards\n",
               areaPort, library.c_str(), seconds, perSecond);

  tavoksim::AreaStreamOptions stream;
  stream.server = {0x7F000001, uint16_t(areaPort)};
  stream.localAddress = 0x7F003C01;
  stream.count = perSecond * seconds;
  stream.perSecond = perSecond;
  stream.duration = std::chrono::seconds(seconds);
  stream.drain = 5s;
  const tavoksim::AreaStreamResult result = tavoksim::runAreaStream(stream);
  if (!result.opened) {
    std::fprintf(stderr, "cannot open the client socket\n");
    return 1;
  }
  const long residentAfter = residentKib(host.pid());

  std::fprintf(stderr, "%-10s %10s %9s %9s %9s\n", "part", "answered/s", "p50 ms", "p99 ms",
               "max ms");
  // Tenths of the requests sent (so of the sending time): the answers to
  // each tenth's requests.
  std::vector<std::vector<uint32_t>> tenths(10);
  const long perTenth = std::max(1L, (result.sent + 9) / 10);
  for (std::size_t i = 0; i < result.latencyUs.size(); ++i)
    tenths[std::size_t(std::min(9L, result.answeredRequest[i] / perTenth))].push_back(
        result.latencyUs[i]);
  for (std::size_t t = 0; t < tenths.size(); ++t) {
    char label[16];
    std::snprintf(label, sizeof label, "tenth %zu", t + 1);
    printSlice(label, result.sendingSeconds / 10, tenths[t]);
  }
  printSlice("whole run", result.sendingSeconds, result.latencyUs);
  host.finish();
  std::fprintf(stderr,
               "sent %ld in %.1f s, answered %ld, passed %ld, unanswered %ld; host resident %ld -> "
               "%ld KiB; antiback.ini %lld bytes after the stop\n",
               result.sent, result.sendingSeconds, result.answered, result.passed,
               result.sent - result.answered, residentBefore, residentAfter,
               static_cast<long long>(fs::exists(folder + "/antiback.ini")
                                          ? fs::file_size(folder + "/antiback.ini")
                                          : 0));
  if (!std::getenv("TAVOK_KEEP_SITE")) fs::remove_all(folder);
  return 0;
}
