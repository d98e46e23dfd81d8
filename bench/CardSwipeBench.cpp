// The card-swipe road under load: N simulated TCP controllers (each its own
// loopback address) swipe cards against the door service in the sample
// configuration with the white-list check and service opening on for both
// directions, the time windows and the repeat window on, a white list of
// 1,000,000 cards and a black list of 100,000, and the records stored in
// the sample's embedded SQLite database. Closed loop (a window of
// outstanding swipes per controller) at 100 and 1,000 controllers, then
// open loop at half the 100-controller peak from 100 and from 1,000
// controllers.
//
//   build/bench/bench_CardSwipeBench [seconds-per-load [open-loop-rate]]
//
// The open-loop rate (swipes a second) defaults to half the 100-controller
// peak of the same run; a fixed one lets two builds be compared at the same
// load (TAVOK_BUILD_DIR names the folder of the libtavok.so to measure).
//
// Printed: swipes acknowledged per second, swipe-to-open-door-frame (0x10)
// latency p50/p90/p99/p99.9, records stored per second (rows in the SQLite file
// during the load and its drain), and the count check after the service
// stop: rows stored = swipes acknowledged.
//
// The library's run-log echo goes to standard output, which the benchmark
// sends to /dev/null; the figures go to standard error.
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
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

constexpr int kWindow = 4;
constexpr int kWhiteCards = 1000000;
constexpr int kBlackCards = 100000;
constexpr unsigned char kOpenDoor = 0x10;
constexpr unsigned char kSwipeAck = 0x4A;

// 18-character numbers, so the time-window check applies to every swipe.
std::string whiteCard(int i) {
  char card[32];
  std::snprintf(card, sizeof card, "110101199001%06d", i % kWhiteCards);
  return card;
}
std::string blackCard(int i) {
  char card[32];
  std::snprintf(card, sizeof card, "220101199001%06d", i);
  return card;
}

using fleetload::freePort;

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

void writeList(const std::string& path, int lines, std::string (*card)(int)) {
  std::string text;
  text.reserve(std::size_t(lines) * 40);
  for (int i = 0; i < lines; ++i) text += card(i) + "=P" + std::to_string(i) + "#7\r\n";
  std::ofstream(path, std::ios::binary) << text;
}

// Rows in the records table, read with Python's sqlite3 (WAL: readable
// while the service writes); -1 when it cannot be read.
long sqliteRows(const std::string& file) {
  const std::string command =
      "python3 -c \"import sqlite3,sys; print(sqlite3.connect(sys.argv[1])"
      ".execute('select count(*) from records').fetchone()[0])\" '" +
      file + "' 2>/dev/null";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[64];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out.empty() ? -1 : std::atol(out.c_str());
}

std::atomic<int> gNextCard{0};
std::atomic<long> gReports{0};
int hostCallback(int kind, const char*) {
  if (kind == 14) gReports.fetch_add(1);
  return 0;
}

struct Result {
  double rate = 0;
  double p50 = 0, p90 = 0, p99 = 0, p999 = 0;  // ms, swipe to open-door frame
  long acks = 0, opens = 0, lost = 0, duplicated = 0;
  std::size_t connected = 0;
  double storedRate = 0;
  long stored = 0;
};

// Per controller: the swipes waiting for their acknowledgement (by record
// flag) and for their open-door frame (in order; the frame has no flag).
struct State {
  std::mutex mutex;
  std::unordered_map<uint32_t, Clock::time_point> outstanding;
  std::deque<Clock::time_point> awaitingOpen;
  uint32_t next = 1;  // flag 0 means "no flag" and gets no acknowledgement
  long acks = 0, opens = 0, duplicates = 0;
  std::vector<double> latencies;
};

// One run: closed loop when pacedRate is 0, else swipes sent round robin at
// pacedRate per second whatever the answers.
Result drive(int port, std::size_t n, std::chrono::seconds length, uint32_t firstAddress,
             const std::string& database, double pacedRate = 0) {
  tavoksim::SimFleetOptions options;
  options.count = n;
  options.controller.server = {0x7F000001, uint16_t(port)};
  options.controller.localAddress = firstAddress;
  options.controller.keepReceived = false;
  tavoksim::SimFleet fleet(options);

  std::vector<std::unique_ptr<State>> states;
  for (std::size_t i = 0; i < n; ++i) states.push_back(std::make_unique<State>());
  std::atomic<bool> sending{true};

  auto sendOne = [&](std::size_t i) {
    State& s = *states[i];
    uint32_t flag;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      flag = uint32_t(i) << 20 | (s.next++ & 0xFFFFF);
      const auto now = Clock::now();
      s.outstanding[flag] = now;
      s.awaitingOpen.push_back(now);
    }
    // Card, device, device id, controller result 1 (not opened), time,
    // reader 1, door 1, direction 1 (entry), ..., record flag.
    char text[160];
    std::snprintf(text, sizeof text, "%s|F1|DEV%05zu|1|2024-05-06 07:08:09|1|1|1|A|1|0||x|||%u",
                  whiteCard(gNextCard.fetch_add(1)).c_str(), i, flag);
    fleet.at(i).sendCardSwipe(text);
  };
  for (std::size_t i = 0; i < n; ++i) {
    fleet.at(i).setObserver([&, i](const SimController&, const Received& r) {
      if (r.kind != ReceivedKind::CommandFrame || !r.frame) return;
      State& s = *states[i];
      const auto now = Clock::now();
      if (r.frame->command == kOpenDoor) {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.awaitingOpen.empty()) return;
        s.latencies.push_back(
            std::chrono::duration<double, std::milli>(now - s.awaitingOpen.front()).count());
        s.awaitingOpen.pop_front();
        ++s.opens;
        return;
      }
      if (r.frame->command != kSwipeAck) return;
      {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.outstanding.find(r.frame->recordFlag());
        if (it == s.outstanding.end()) {
          ++s.duplicates;
          return;
        }
        s.outstanding.erase(it);
        ++s.acks;
      }
      if (sending && pacedRate == 0) sendOne(i);
    });
  }
  Result result;
  result.connected = fleet.openAll();
  std::this_thread::sleep_for(500ms);  // accepted and registered
  const long rowsBefore = sqliteRows(database);
  const auto start = Clock::now();
  const double seconds = fleetload::runLoad(n, kWindow, length, pacedRate, sendOne);
  sending = false;
  // The last answers, then the rows until they stop growing (a last part
  // batch below buffer-size waits for the stop).
  std::this_thread::sleep_for(1s);
  long rows = sqliteRows(database);
  auto lastGrowth = Clock::now();
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(100ms);
    const long now = sqliteRows(database);
    if (now == rows) break;
    rows = now;
    lastGrowth = Clock::now();
  }
  result.stored = rows - rowsBefore;
  result.storedRate =
      double(result.stored) / std::chrono::duration<double>(lastGrowth - start).count();
  std::vector<double> all;
  for (auto& s : states) {
    std::lock_guard<std::mutex> lock(s->mutex);
    result.acks += s->acks;
    result.opens += s->opens;
    result.lost += long(s->outstanding.size());
    result.duplicated += s->duplicates;
    all.insert(all.end(), s->latencies.begin(), s->latencies.end());
  }
  result.rate = double(result.acks) / seconds;
  std::sort(all.begin(), all.end());
  if (!all.empty()) {
    auto at = [&](std::size_t permille) {
      return all[std::min(all.size() - 1, all.size() * permille / 1000)];
    };
    result.p50 = at(500);
    result.p90 = at(900);
    result.p99 = at(990);
    result.p999 = at(999);
  }
  return result;
}

void printRow(FILE* out, const char* label, std::size_t n, const Result& r) {
  std::fprintf(
      out, "%-14s %6zu %9.0f %8.3f %8.3f %8.3f %8.3f %9.0f %9ld %9ld %9ld %6ld %5ld  (%zu/%zu)\n",
      label, n, r.rate, r.p50, r.p90, r.p99, r.p999, r.storedRate, r.acks, r.opens, r.stored,
      r.lost, r.duplicated, r.connected, n);
}

}  // namespace

int main(int argc, char** argv) {
  const auto length = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 3);
  FILE* out = stderr;
  int devnull = ::open("/dev/null", O_WRONLY);
  ::dup2(devnull, 1);

  namespace fs = std::filesystem;
  char pattern[] = "/tmp/tavok-swipe-bench-XXXXXX";
  const std::string folder = ::mkdtemp(pattern);
  const char* build = std::getenv("TAVOK_BUILD_DIR");
  const std::string library =
      std::string(build ? build : fs::path(argv[0]).parent_path().parent_path().string()) +
      "/libtavok.so";
  fs::copy_file(library, folder + "/libtavok.so");
  const int port = freePort();

  // The sample configuration with the card-swipe chain on.
  std::string config =
      readFile((fs::path(__FILE__).parent_path() / "../config/config.ini").string());
  const bool edited = replaceLine(config, "port=50000", "port=" + std::to_string(port)) &&
                      replaceLine(config, "server-verify=0", "server-verify=3") &&
                      replaceLine(config, "timezone-verify=0", "timezone-verify=3") &&
                      replaceLine(config, "server-open=0",
                                  "server-open=3\nnot-allow-repeat-time=60\n"
                                  "id-effect1=0\nid-expire1=86400");
  if (!edited) {
    std::fprintf(out, "the sample config.ini has not the expected lines\n");
    return 1;
  }
  std::ofstream(folder + "/config.ini", std::ios::binary) << config;
  const auto listStart = Clock::now();
  writeList(folder + "/" + reinterpret_cast<const char*>(u8"白名单.txt"), kWhiteCards, whiteCard);
  writeList(folder + "/" + reinterpret_cast<const char*>(u8"黑名单.txt"), kBlackCards, blackCard);
  const double listSeconds = std::chrono::duration<double>(Clock::now() - listStart).count();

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
  setCallback(hostCallback);
  const auto startAt = Clock::now();
  char* started = call(0, "");
  std::fprintf(out,
               "service start: %s in %.2f s (port %d, run folder %s; lists written in %.2f s)\n",
               started, std::chrono::duration<double>(Clock::now() - startAt).count(), port,
               folder.c_str(), listSeconds);
  release(started);
  // The maintenance thread loads the lists as the run starts; the first
  // swipes wait until the white list is in.
  const std::string database = folder + "/data/records.db";
  std::this_thread::sleep_for(3s);

  std::fprintf(out, "%-14s %6s %9s %8s %8s %8s %8s %9s %9s %9s %9s %6s %5s\n", "load", "ctrls",
               "swipes/s", "p50 ms", "p90 ms", "p99 ms", "p99.9 ms", "stored/s", "acked", "opened",
               "stored", "lost", "dup");
  long acked = 0;
  uint32_t address = 0x7F020001;
  double peak100 = 0;
  for (std::size_t n : {std::size_t(100), std::size_t(1000)}) {
    Result r = drive(port, n, length, address, database);
    printRow(out, "closed loop", n, r);
    acked += r.acks;
    address += 0x10000;
    if (n == 100) peak100 = r.rate;
  }
  const double openRate = argc > 2 ? std::atof(argv[2]) : peak100 / 2;
  for (std::size_t n : {std::size_t(100), std::size_t(1000)}) {
    Result paced = drive(port, n, length, address, database, openRate);
    char label[32];
    std::snprintf(label, sizeof label, "open %.0f/s", openRate);
    printRow(out, label, n, paced);
    acked += paced.acks;
    address += 0x10000;
  }

  char* stopped = call(1, "");
  release(stopped);
  ::dlclose(handle);
  const long stored = sqliteRows(database);
  std::fprintf(out,
               "count check after the stop: stored %ld, acknowledged %ld, host reports %ld: %s\n",
               stored, acked, gReports.load(), stored == acked ? "equal" : "DIFFERENT");
  std::fprintf(out, "database layer bulk rate: not measured here (bench_DbLayerBench)\n");
  fs::current_path("/");
  if (!std::getenv("TAVOK_KEEP_SITE")) fs::remove_all(folder);
  return 0;
}
