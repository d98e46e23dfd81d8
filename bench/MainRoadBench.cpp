// The main road under load: N controllers (each its own loopback address
// and TCP connection) send card records closed-loop, a window of outstanding
// records each, to the door service in its default configuration, and wait
// for each 0x44. The load comes from a client process of its own with
// several threads (LoadClient.h), so that the servers, not the client, are
// the limit; its own ceiling is shown against a bare server with as many
// threads. Beside the service, at every fleet size:
//   - bare: one epoll thread that frames and answers every frame, the
//     physical limit;
//   - reference: the same plus the log bytes per record the service wrote
//     in its own run, appended with one write per wake-up: the least work
//     the road must do per record.
// Then open loop at half the service's peak at 100 and 1,000 controllers.
//
//   build/bench/bench_MainRoadBench [seconds-per-load] [thread-cnt]
//   build/bench/bench_MainRoadBench --storage [seconds-per-load]
//
// seconds-per-load defaults to 3; thread-cnt, when given, is written as
// [net] thread-cnt (the message pool's workers) into the service's
// config.ini, else the key stays absent (the default configuration). A
// list ("1,4,8") runs the benchmark once per count in this one run and
// ends with the rates of each against the first count's.
// TAVOK_BUILD_DIR names the folder of the libtavok.so to measure.
//
// The library's run-log echo goes to standard output, which the benchmark
// sends to /dev/null; the figures go to standard error.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "LoadClient.h"
#include "ReferenceServer.h"
#include "support/FreePort.h"

namespace {

using namespace std::chrono_literals;

constexpr int kWindow = 4;
constexpr int kClientThreads = 4;

// Reads this process's resident memory from the kernel's VmRSS line, which is in KiB; atol skips
// the blanks after the six-character label. Gives 0 when the line is not found.
long rssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The host's callback counts the record reports and remembers each text
// (time and record flag) to find duplicates; sharded, so the callback of
// several workers does not make the workers wait for each other.
std::atomic<long> gReports{0};
constexpr std::size_t kReportShards = 32;
struct ReportShard {
  std::mutex mutex;
  std::unordered_map<std::string, int> texts;
};
ReportShard gReportShards[kReportShards];
int hostCallback(int kind, const char* text) {
  if (kind == 2) {
    gReports.fetch_add(1, std::memory_order_relaxed);
    std::string key = std::string(text, 10) + std::strrchr(text, '|');
    ReportShard& shard = gReportShards[std::hash<std::string>{}(key) % kReportShards];
    std::lock_guard<std::mutex> lock(shard.mutex);
    ++shard.texts[std::move(key)];
  }
  return 0;
}

// Reports counted from now on; returns the duplicates among those since the
// last call.
long takeReportDuplicates() {
  long duplicates = 0;
  for (ReportShard& shard : gReportShards) {
    std::lock_guard<std::mutex> lock(shard.mutex);
    for (auto& [text, count] : shard.texts) duplicates += count - 1;
    shard.texts.clear();
  }
  return duplicates;
}

struct Drive {
  loadclient::Result result;
  long rssDeltaKiB = 0;  // this process, with the fleet connected
};

// One load against the server on port from a client process: closed loop
// when pacedRate is 0, else open loop at pacedRate records per second.
Drive drive(int port, std::size_t n, std::chrono::seconds length, uint32_t firstAddress,
            double pacedRate = 0, int clientThreads = kClientThreads) {
  loadclient::Options o;
  o.port = uint16_t(port);
  o.count = n;
  o.firstAddress = firstAddress;
  o.window = kWindow;
  o.threads = clientThreads;
  o.seconds = double(length.count());
  o.pacedRate = pacedRate;
  Drive d;
  const long before = rssKiB();
  d.result = loadclient::runClientProcess(o, [&] {
    std::this_thread::sleep_for(500ms);  // accepted and registered
    d.rssDeltaKiB = rssKiB() - before;
  });
  return d;
}

long fileSize(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : long(size);
}

// Several worker counts in one run ("1,4,8"): this program once per count,
// one after the other, each a service of its own; then each count's
// closed-loop rates at 100 and 1,000 controllers against the first count's.
int compareWorkerCounts(const char* self, const char* seconds, const std::string& counts) {
  std::vector<std::string> values;
  for (std::size_t at = 0; at <= counts.size();) {
    const std::size_t comma = std::min(counts.find(',', at), counts.size());
    values.push_back(counts.substr(at, comma - at));
    at = comma + 1;
  }
  std::vector<std::vector<double>> rates;  // per count: rate at 100, at 1000
  for (const std::string& value : values) {
    const std::string command =
        std::string("'") + self + "' " + seconds + " " + value + " 2>&1 >/dev/null";
    std::vector<double> row(2, 0);
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::fputs(line, stderr);
        unsigned long n = 0;
        double rate = 0;
        if (std::sscanf(line, "%lu %lf", &n, &rate) == 2 && std::strstr(line, "connected)")) {
          if (n == 100) row[0] = rate;
          if (n == 1000) row[1] = rate;
        }
      }
      ::pclose(pipe);
    }
    rates.push_back(row);
  }
  std::fprintf(stderr, "%10s %12s %12s %10s %10s\n", "thread-cnt", "100 ctrls/s", "1000 ctrls/s",
               "x first", "x first");
  for (std::size_t i = 0; i < values.size(); ++i)
    std::fprintf(stderr, "%10s %12.0f %12.0f %10.2f %10.2f\n", values[i].c_str(), rates[i][0],
                 rates[i][1], rates[0][0] > 0 ? rates[i][0] / rates[0][0] : 0,
                 rates[0][1] > 0 ? rates[i][1] / rates[0][1] : 0);
  return 0;
}

// --storage: the sample configuration (SQLite, records stored) at 100
// controllers, with the journal off and on, three runs each; the
// acknowledged records per second of each, their ratio, and the journal's
// bytes per record from the stop's log line. Every card record is saved
// ([common] save-asyn-rec=1), so each one passes the journal.
std::string sampleConfig(int port, bool journal) {
  const auto source = std::filesystem::path(__FILE__).parent_path() / "../config/config.ini";
  std::ifstream in(source, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto replace = [&text](const std::string& line, const std::string& with) {
    const std::size_t at = text.find("\n" + line + "\n");
    if (at != std::string::npos) text.replace(at + 1, line.size(), with);
  };
  replace("port=50000", "port=" + std::to_string(port));
  replace("journal=1", journal ? "journal=1" : "journal=0");
  replace("[common]", "[common]\nsave-asyn-rec=1");
  return text;
}

double journalBytesPerRecord(const std::string& folder) {
  std::ifstream in(folder + "/log/\xe8\xbf\x90\xe8\xa1\x8c\xe6\x97\xa5\xe5\xbf\x97.txt",
                   std::ios::binary);  // log/运行日志.txt
  double perRecord = 0;
  for (std::string line; std::getline(in, line);) {
    unsigned long long records = 0, bytes = 0;
    const std::size_t at = line.find(" records journaled (");
    if (at == std::string::npos) continue;
    const std::size_t from = line.rfind(' ', at - 1) + 1;
    if (std::sscanf(line.c_str() + from, "%llu records journaled (%llu bytes)", &records, &bytes) ==
            2 &&
        records > 0)
      perRecord = double(bytes) / double(records);
  }
  return perRecord;
}

// The run folder of one benchmark program: the library under test copied
// into a fresh folder, which becomes the current folder, and loaded from
// there with the host callback set; the folder goes at the end unless
// TAVOK_KEEP_SITE is set.
struct BenchSite {
  std::string folder;
  std::string library;  // the copied library's source
  void* handle = nullptr;
  char* (*call)(int, const char*) = nullptr;
  void (*release)(char*) = nullptr;

  void load(const char* argv0) {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/tavok-bench-XXXXXX";
    folder = ::mkdtemp(pattern);
    const char* build = std::getenv("TAVOK_BUILD_DIR");
    library = std::string(build ? build : fs::path(argv0).parent_path().parent_path().string()) +
              "/libtavok.so";
    fs::copy_file(library, folder + "/libtavok.so");
  }
  bool open(FILE* out) {
    std::filesystem::current_path(folder);
    handle = ::dlopen((folder + "/libtavok.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(out, "cannot load %s: %s\n", library.c_str(), dlerror());
      return false;
    }
    call = reinterpret_cast<char* (*)(int, const char*)>(::dlsym(handle, "call"));
    release = reinterpret_cast<void (*)(char*)>(::dlsym(handle, "freeBuffer"));
    auto setCallback =
        reinterpret_cast<void (*)(int (*)(int, const char*))>(::dlsym(handle, "setCallback"));
    setCallback(hostCallback);
    return true;
  }
  void close() {
    if (handle != nullptr) ::dlclose(handle);
    std::filesystem::current_path("/");
    if (!std::getenv("TAVOK_KEEP_SITE")) std::filesystem::remove_all(folder);
  }
};

int storageBench(int argc, char** argv) {
  const auto length = std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 3);
  FILE* out = stderr;
  int devnull = ::open("/dev/null", O_WRONLY);
  ::dup2(devnull, 1);
  BenchSite site;
  site.load(argv[0]);
  if (!site.open(out)) return 1;
  const std::string& folder = site.folder;
  auto call = site.call;
  auto release = site.release;
  const int port = testsupport::freePort();
  std::fprintf(out, "storage on (sample configuration, SQLite), 100 controllers, %lld s a run\n",
               static_cast<long long>(length.count()));
  std::fprintf(out, "%8s %10s %6s %6s %12s\n", "journal", "acks/s", "lost", "dup", "bytes/rec");
  // Off and on in the order off on on off off on, so that neither gains
  // from going first or from a smaller database file.
  const bool kOrder[] = {false, true, true, false, false, true};
  double sum[2] = {0, 0};
  double bytesPerRecord = 0;
  uint32_t address = 0x7F400001;
  for (const bool journal : kOrder) {
    std::ofstream(folder + "/config.ini", std::ios::binary) << sampleConfig(port, journal);
    release(call(0, ""));
    std::this_thread::sleep_for(500ms);
    const loadclient::Result r = drive(port, 100, length, address).result;
    address += 0x10000;
    release(call(1, ""));
    const double perRecord = journal ? journalBytesPerRecord(folder) : 0;
    if (journal) bytesPerRecord = perRecord;
    sum[journal] += r.rate / 3;
    std::fprintf(out, "%8s %10.0f %6ld %6ld %12.1f\n", journal ? "on" : "off", r.rate, r.lost,
                 r.duplicated, perRecord);
  }
  std::fprintf(out,
               "mean of three: %.0f acks/s without the journal, %.0f with it, ratio %.3f; "
               "%.1f journal bytes a record\n",
               sum[0], sum[1], sum[0] > 0 ? sum[1] / sum[0] : 0, bytesPerRecord);
  site.close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--client") == 0) return loadclient::clientMain(argc, argv);
  if (argc > 2 && std::strchr(argv[2], ',') != nullptr)
    return compareWorkerCounts(argv[0], argv[1], argv[2]);
  if (argc > 1 && std::string(argv[1]) == "--storage") return storageBench(argc, argv);
  const auto length = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 3);
  FILE* out = stderr;
  int devnull = ::open("/dev/null", O_WRONLY);
  ::dup2(devnull, 1);

  namespace fs = std::filesystem;
  BenchSite site;
  site.load(argv[0]);
  const std::string& folder = site.folder;
  const std::string& library = site.library;
  const int port = testsupport::freePort();
  {
    std::ofstream config(folder + "/config.ini");
    config << "[net]\r\nport=" << port << "\r\nantiback-service-port=0\r\n";
    if (argc > 2) config << "thread-cnt=" << std::atoi(argv[2]) << "\r\n";
  }
  if (!site.open(out)) return 1;
  auto call = site.call;
  auto release = site.release;
  char* started = call(0, "");
  std::fprintf(out, "service start: %s (port %d, run folder %s, thread-cnt %s, library %s)\n",
               started, port, folder.c_str(), argc > 2 ? argv[2] : "absent", library.c_str());
  release(started);
  const std::string runLog = folder + "/log/" + reinterpret_cast<const char*>(u8"运行日志.txt");

  uint32_t address = 0x7F010001;
  const int barePort = testsupport::freePort();
  referenceserver::ReferenceServer bare(barePort, 1);
  {
    const int ceilingPort = testsupport::freePort();
    referenceserver::ReferenceServer wide(ceilingPort, kClientThreads);
    const Drive ceiling = drive(ceilingPort, 100, length, address);
    const Drive oneThread = drive(barePort, 100, length, address + 0x1000, 0, 1);
    std::fprintf(out,
                 "client ceiling (%d client threads, %d-thread bare server, 100 ctrls): %.0f/s; "
                 "a 1-thread client against the bare server: %.0f/s\n",
                 kClientThreads, kClientThreads, ceiling.result.rate, oneThread.result.rate);
    address += 0x2000;
  }
  std::fprintf(out, "%6s %9s %9s %9s %7s %7s %7s %7s %8s %5s %4s %7s %4s %6s %8s\n", "ctrls",
               "ours/s", "bare/s", "ref/s", "/bare", "/ref", "p50 ms", "p99 ms", "p99.9 ms", "lost",
               "dup", "reports", "rdup", "B/rec", "KiB/ctrl");
  for (std::size_t n : {std::size_t(1), std::size_t(100), std::size_t(1000)}) {
    const Drive limit = drive(barePort, n, length, address);
    gReports = 0;
    takeReportDuplicates();
    const long logBefore = fileSize(runLog);
    const Drive ours = drive(port, n, length, address + 0x2000);
    std::this_thread::sleep_for(500ms);  // the run log's writer catches up
    const long reportDuplicates = takeReportDuplicates();
    const long reports = gReports.load();
    const auto& r = ours.result;
    const std::size_t logPerRecord =
        r.acks > 0 ? std::size_t((fileSize(runLog) - logBefore) / r.acks) : 0;
    double referenceRate = 0;
    {
      const int referencePort = testsupport::freePort();
      referenceserver::ReferenceServer reference(referencePort, 1, logPerRecord,
                                                 folder + "/reference-log.txt");
      referenceRate = drive(referencePort, n, length, address + 0x4000).result.rate;
      fs::remove(folder + "/reference-log.txt");
    }
    char perController[16] = "-";
    if (n >= 100)
      std::snprintf(perController, sizeof perController, "%.1f",
                    double(ours.rssDeltaKiB) / double(n));
    std::fprintf(out,
                 "%6zu %9.0f %9.0f %9.0f %7.3f %7.3f %7.3f %7.3f %8.3f %5ld %4ld %7ld %4ld %6zu %8s"
                 "  (%zu/%zu connected)\n",
                 n, r.rate, limit.result.rate, referenceRate,
                 limit.result.rate > 0 ? r.rate / limit.result.rate : 0,
                 referenceRate > 0 ? r.rate / referenceRate : 0, r.p50, r.p99, r.p999, r.lost,
                 r.duplicated, reports, reportDuplicates, logPerRecord, perController, r.connected,
                 n);
    address += 0x6000;
    if (n >= 100) {
      const auto paced = drive(port, n, length, address, r.rate / 2).result;
      std::fprintf(out,
                   "%6zu open loop at half the peak (%.0f/s): %.0f acks/s, p50 %.3f ms, p99 %.3f "
                   "ms, p99.9 %.3f ms, lost %ld, dup %ld\n",
                   n, r.rate / 2, paced.rate, paced.p50, paced.p99, paced.p999, paced.lost,
                   paced.duplicated);
      address += 0x2000;
    }
  }
  char* stopped = call(1, "");
  release(stopped);
  site.close();
  return 0;
}
