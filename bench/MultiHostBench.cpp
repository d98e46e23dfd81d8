// Several service hosts on one PostgreSQL server: 1, 2 and 4 tavok-host
// processes (each in a site folder of its own, configured with the [db]
// keys of config/postgresql.ini), 500 simulated TCP controllers each, all
// storing card records into one table of one server started here. Prints
// the records stored per second per host and in total while the load runs,
// what was acknowledged, and whether every acknowledged record reached the
// table; and the server's own multi-row insert rate (psql over TCP, 500
// rows a statement, into the same table) in the same run, so the figures
// show whether the database or the hosts bind.
//
//   build/bench/bench_MultiHostBench [seconds-per-load] [controllers-per-host]
//
// seconds-per-load defaults to 5, controllers-per-host to 500. The hosts'
// output goes to /dev/null; the figures go to standard error.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FleetLoad.h"
#include "SimFleet.h"
#include "support/IniSection.h"
#include "support/PgTestServer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tavoksim::Received;
using tavoksim::ReceivedKind;
using tavoksim::SimController;

constexpr int kWindow = 2;  // outstanding records per controller
constexpr int kInsertRows = 500;
constexpr int kInsertStatements = 100;

// The [db] keys of the PostgreSQL sample, connection texts replaced.
std::map<std::string, std::string> sampleKeys(const std::string& odbcText) {
  std::ifstream in(fs::path(__FILE__).parent_path() / "../config/postgresql.ini", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::map<std::string, std::string> keys = testsupport::iniSectionKeys(text, "db");
  for (const char* key : {"dbstr", "whitedb", "blackdb"}) keys[key] = odbcText;
  return keys;
}

// tavok-host --serve in its own site folder, output to /dev/null; it ends
// with this process (parent-death signal) or when its input is closed.
class Host {
 public:
  Host(const std::string& buildDir, const std::map<std::string, std::string>& db, int port)
      : port_(port) {
    char pattern[] = "/tmp/tavok-multihost-bench-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    fs::copy_file(buildDir + "/host/tavok-host", folder_ / "tavok-host");
    fs::copy_file(buildDir + "/libtavok.so", folder_ / "libtavok.so");
    std::ofstream config(folder_ / "config.ini", std::ios::binary);
    config << "[net]\r\nport=" << port << "\r\nantiback-service-port=0\r\n[db]\r\n";
    for (const auto& [key, value] : db) config << key << "=" << value << "\r\n";
    std::ofstream(folder_ / reinterpret_cast<const char*>(u8"白名单.txt"));
    std::ofstream(folder_ / reinterpret_cast<const char*>(u8"黑名单.txt"));
  }
  ~Host() {
    stop();
    std::error_code ignored;
    if (!std::getenv("TAVOK_KEEP_SITE")) fs::remove_all(folder_, ignored);
  }

  // Starts the host; true once its port takes connections (at most 20 s).
  bool start() {
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(input[0], 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      if (::chdir(folder_.c_str()) != 0) ::_exit(126);
      ::execl((folder_ / "tavok-host").c_str(), "tavok-host", "--serve",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(input[0]);
    input_ = input[1];
    for (auto end = Clock::now() + 20s; Clock::now() < end; std::this_thread::sleep_for(50ms))
      if (accepts()) return true;
    return false;
  }
  // Closes its input (the host stops the service and ends) and waits.
  void stop() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    if (pid_ <= 0) return;
    int status = 0;
    for (auto end = Clock::now() + 60s; ::waitpid(pid_, &status, WNOHANG) != pid_;) {
      if (Clock::now() > end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    pid_ = -1;
  }
  int port() const { return port_; }

 private:
  bool accepts() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }

  fs::path folder_;
  int port_ = 0;
  pid_t pid_ = -1;
  int input_ = -1;
};

// The record flag (and card number) carries the host, the controller and a
// sequence number, so the table tells the hosts apart.
uint32_t flagOf(std::size_t host, std::size_t controller, uint32_t sequence) {
  return uint32_t(host) << 27 | uint32_t(controller) << 17 | (sequence & 0x1FFFF);
}

// Stored rows per host, from the card numbers.
std::vector<long> storedPerHost(const PgTestServer& server, std::size_t hosts) {
  std::vector<long> counts(hosts, 0);
  std::istringstream rows(server.psql(
      "select (card_no::bigint >> 27) & 7, count(*) from records group by 1", nullptr, "tavok"));
  for (std::string row; std::getline(rows, row);) {
    const std::size_t bar = row.find('|');
    if (bar == std::string::npos) continue;
    const std::size_t h = std::stoul(row.substr(0, bar));
    if (h < hosts) counts[h] = std::stol(row.substr(bar + 1));
  }
  return counts;
}

long total(const std::vector<long>& counts) {
  long sum = 0;
  for (long c : counts) sum += c;
  return sum;
}

// The server's own rate: multi-row inserts of sample-shaped rows through
// psql over TCP (as the hosts reach it), each session its own transaction,
// the sessions at once; rows per second over them all.
double multiRowInsertRate(const PgTestServer& server, const std::string& password, int sessions) {
  std::vector<std::string> files;
  for (int k = 0; k < sessions; ++k) {
    files.push_back("/tmp/tavok-multihost-bench-insert-" + std::to_string(::getpid()) + "-" +
                    std::to_string(k));
    std::ofstream sql(files.back());
    sql << "begin;\n";
    for (int s = 0; s < kInsertStatements; ++s) {
      sql << "insert into records(log_time, name, gender, nation, birthday, address, card_no, "
             "authority, valid_from, valid_until, info, result, door_action, result_code, "
             "direction, reader, door, user_field15, user_field9, remark, photo) values";
      for (int r = 0; r < kInsertRows; ++r)
        sql << (r ? "," : "") << "('2024-01-01 00:00:00','','','','','','"
            << (uint32_t(7) << 27 | uint32_t(k) << 20 | uint32_t(s * kInsertRows + r))
            << "','','','','F|D','1','0','0','1','1','1','','','','')";
      sql << ";\n";
    }
    sql << "commit;\n";
  }
  std::atomic<int> failed{0};
  const auto start = Clock::now();
  std::vector<std::thread> runs;
  for (const std::string& file : files)
    runs.emplace_back([&, file] {
      const std::string command = "PGPASSWORD=" + password + " " + PgTestServer::kBinDir +
                                  "/psql -X -q -h 127.0.0.1 -p " + std::to_string(server.port()) +
                                  " -U " + PgTestServer::kUser +
                                  " -d tavok -v ON_ERROR_STOP=1 -f " + file + " >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) failed++;
    });
  for (std::thread& run : runs) run.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (const std::string& file : files) std::remove(file.c_str());
  server.psql("delete from records where (card_no::bigint >> 27) & 7 = 7", nullptr, "tavok");
  return failed == 0 ? double(sessions) * kInsertRows * kInsertStatements / seconds : 0;
}

struct Step {
  double seconds = 0;
  std::vector<long> storedInWindow, acked, stored;
  long duplicates = 0;  // rows stored more than once
};

// One load: hosts × controllers TCP controllers, closed loop, for length.
Step drive(const std::vector<std::unique_ptr<Host>>& hosts, std::size_t controllers,
           std::chrono::seconds length, const PgTestServer& server) {
  const std::size_t n = hosts.size() * controllers;
  std::vector<std::unique_ptr<tavoksim::SimFleet>> fleets;
  struct Counter {
    std::atomic<uint32_t> next{0};
    std::atomic<long> acks{0};
  };
  std::vector<Counter> counters(n);
  std::atomic<bool> sending{true};
  auto controllerAt = [&](std::size_t k) -> SimController& {
    return fleets[k / controllers]->at(k % controllers);
  };
  auto sendOne = [&](std::size_t k) {
    const uint32_t flag = flagOf(k / controllers, k % controllers, counters[k].next++);
    const std::string text = std::to_string(flag) + "|F1|D" + std::to_string(k % controllers) +
                             "|0|2024-05-06 07:08:09|1|2|1|d|1|0||x|||1";
    controllerAt(k).sendDeviceFrame(tavoksim::DeviceFrameKind::CardRecord, flag, text);
  };
  for (std::size_t h = 0; h < hosts.size(); ++h) {
    tavoksim::SimFleetOptions options;
    options.count = controllers;
    options.controller.server = {0x7F000001, uint16_t(hosts[h]->port())};
    options.controller.localAddress = 0x7F200001 + uint32_t(h) * 0x10000;
    options.controller.keepReceived = false;
    fleets.push_back(std::make_unique<tavoksim::SimFleet>(options));
    for (std::size_t i = 0; i < controllers; ++i) {
      const std::size_t k = h * controllers + i;
      fleets[h]->at(i).setObserver([&, k](const SimController&, const Received& r) {
        if (r.kind != ReceivedKind::CommandFrame || !r.frame || r.frame->command != 0x44) return;
        counters[k].acks++;
        if (sending) sendOne(k);
      });
    }
    fleets[h]->openAll();
  }
  std::this_thread::sleep_for(1s);  // accepted and registered
  Step step;
  const std::vector<long> before = storedPerHost(server, hosts.size());
  step.seconds = fleetload::runLoad(n, kWindow, length, 0, sendOne);
  const std::vector<long> after = storedPerHost(server, hosts.size());
  sending = false;
  for (std::size_t h = 0; h < hosts.size(); ++h)
    step.storedInWindow.push_back(after[h] - before[h]);
  std::this_thread::sleep_for(2s);  // the last answers
  step.acked.assign(hosts.size(), 0);
  for (std::size_t k = 0; k < n; ++k) step.acked[k / controllers] += counters[k].acks;
  // Every acknowledged record reaches the table (at most two minutes).
  for (auto end = Clock::now() + 120s; Clock::now() < end; std::this_thread::sleep_for(500ms)) {
    step.stored = storedPerHost(server, hosts.size());
    if (total(step.stored) >= total(step.acked)) break;
  }
  const std::string rows =
      server.psql("select count(*) - count(distinct card_no) from records", nullptr, "tavok");
  step.duplicates = std::atol(rows.c_str());
  return step;
}

}  // namespace

int main(int argc, char** argv) {
  const auto length = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 5);
  const std::size_t controllers = argc > 2 ? std::size_t(std::atoi(argv[2])) : 500;
  FILE* out = stderr;
  const char* build = std::getenv("TAVOK_BUILD_DIR");
  const std::string buildDir =
      build ? build : fs::absolute(argv[0]).parent_path().parent_path().string();

  PgTestServer server;
  std::string why;
  if (!server.start(why)) {
    std::fprintf(out, "PostgreSQL server did not start: %s\n", why.c_str());
    return 1;
  }
  server.psql("create database tavok");
  const std::string odbc = server.odbcText("tavok");
  const std::size_t at = odbc.find(";Pwd=") + 5;
  const std::string password = odbc.substr(at, odbc.find(';', at) - at);
  const auto db = sampleKeys(odbc);
  std::fprintf(out,
               "one PostgreSQL server (port %d, fsync off), %zu TCP controllers a host, %d "
               "records outstanding each, %lld s a load\n",
               server.port(), controllers, kWindow, static_cast<long long>(length.count()));
  std::fprintf(out, "%5s %12s %12s %12s %10s %10s %6s  %s\n", "hosts", "stored/s", "per host",
               "acked/s", "acked", "stored", "dup", "stored/s of each host");

  for (std::size_t hostCount : {std::size_t(1), std::size_t(2), std::size_t(4)}) {
    server.psql(
        "set client_min_messages = warning; drop table if exists records, white_list, black_list",
        nullptr, "tavok");
    std::vector<std::unique_ptr<Host>> hosts;
    bool started = true;
    for (std::size_t h = 0; h < hostCount && started; ++h) {
      hosts.push_back(std::make_unique<Host>(buildDir, db, fleetload::freePort()));
      started = hosts.back()->start();  // one after the other: the first makes the tables
    }
    if (!started) {
      std::fprintf(out, "%5zu hosts: a host did not start\n", hostCount);
      continue;
    }
    const Step step = drive(hosts, controllers, length, server);
    std::string each;
    for (long stored : step.storedInWindow)
      each += " " + std::to_string(long(stored / step.seconds));
    const double totalRate = total(step.storedInWindow) / step.seconds;
    std::fprintf(out, "%5zu %12.0f %12.0f %12.0f %10ld %10ld %6ld %s%s\n", hostCount, totalRate,
                 totalRate / double(hostCount), total(step.acked) / step.seconds, total(step.acked),
                 total(step.stored), step.duplicates, each.c_str(),
                 total(step.stored) == total(step.acked) ? "" : "  (acked records missing)");
    for (auto& host : hosts) host->stop();
  }
  for (int sessions : {1, 4})
    std::fprintf(out,
                 "the server's own multi-row insert, %d session(s) at once (%d rows a statement, "
                 "%d statements a transaction): %.0f rows/s\n",
                 sessions, kInsertRows, kInsertStatements,
                 multiRowInsertRate(server, password, sessions));
  return 0;
}
