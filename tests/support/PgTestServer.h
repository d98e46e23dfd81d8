#pragma once
// A PostgreSQL server of the test's own: a cluster made with initdb in a
// fresh temporary folder, its postmaster run as a child of the test process
// on a free loopback port (its socket in the same folder), stopped and the
// folder removed with the object. The postmaster gets the parent-death
// signal, so a test process that is killed takes its server with it. The
// server refuses to run as root, so under root it runs as "nobody". The
// superuser's password is made at random for each cluster; local socket
// log-ons (psql) are trusted, TCP log-ons (ODBC) need the password.
// Free of GoogleTest, so the benchmarks can use it too.
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/FreePort.h"

class PgTestServer {
 public:
  static constexpr const char* kBinDir = "/usr/lib/postgresql/15/bin";
  static constexpr const char* kUser = "tavok";

  PgTestServer() = default;
  ~PgTestServer() {
    if (running_) stop("immediate");
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  PgTestServer(const PgTestServer&) = delete;
  PgTestServer& operator=(const PgTestServer&) = delete;

  // In CI (CI=true) a server that cannot start fails the run; elsewhere the
  // tests that need it are skipped.
  static bool required() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
  }

  // Makes the cluster and starts it. False with the reason in `why`.
  bool start(std::string& why) {
    if (!std::filesystem::exists(std::string(kBinDir) + "/initdb")) {
      why = std::string("no PostgreSQL server programs in ") + kBinDir;
      return false;
    }
    char pattern[] = "/tmp/tavok-pg-XXXXXX";
    if (!::mkdtemp(pattern)) {
      why = "cannot make a temporary folder";
      return false;
    }
    folder_ = pattern;
    if (!handToServerUser(folder_, why)) return false;
    password_ = randomPassword();
    const std::string passwordFile = folder_ + "/pw";
    {
      std::ofstream out(passwordFile);
      out << password_ << "\n";
    }
    ::chmod(passwordFile.c_str(), 0600);
    if (!handToServerUser(passwordFile, why)) return false;
    std::string output;
    int rc =
        run(asServerUser({bin("initdb"), "-D", dataDir(), "-U", kUser, "--pwfile=" + passwordFile,
                          "--auth-local=trust", "--auth-host=scram-sha-256", "-E", "UTF8",
                          "--locale=C.UTF-8", "-N"}),
            &output);
    std::filesystem::remove(passwordFile);
    if (rc != 0) {
      why = "initdb failed: " + lastLine(output);
      return false;
    }
    port_ = testsupport::freePort();
    return startServer(why);
  }

  // Starts the cluster again after stop() (same port). Waits until it takes
  // log-ons, at most 30 s.
  bool startServer(std::string& why) {
    if (running_) return true;
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--pdeathsig", "SIGQUIT"};
    if (isRoot()) {
      struct passwd* nobody = ::getpwnam("nobody");
      if (!nobody) {
        why = "no user nobody to run the server as";
        return false;
      }
      argv.insert(argv.end(), {"--reuid=" + std::to_string(nobody->pw_uid),
                               "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"});
    }
    argv.insert(argv.end(), {bin("postgres"), "-D", dataDir(), "-c", "listen_addresses=127.0.0.1",
                             "-p", std::to_string(port_), "-k", folder_, "-c", "fsync=off", "-c",
                             "max_connections=40"});
    server_ = spawn(argv, folder_ + "/server.log");
    if (server_ < 0) {
      why = "cannot start postgres";
      return false;
    }
    running_ = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(server_, &status, WNOHANG) == server_) {
        running_ = false;
        why = "postgres ended at start: " + lastLine(serverLog());
        return false;
      }
      if (run({bin("pg_isready"), "-q", "-h", folder_, "-p", std::to_string(port_)}, nullptr) == 0)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop("immediate");
    why = "postgres did not take log-ons within 30 s: " + lastLine(serverLog());
    return false;
  }

  // mode: "fast" (sessions ended, as a restart does) or "immediate".
  bool stop(const std::string& mode = "fast") {
    if (!running_) return true;
    running_ = false;
    ::kill(server_, mode == "fast" ? SIGINT : SIGQUIT);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (::waitpid(server_, &status, WNOHANG) != server_) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(server_, SIGKILL);
        ::waitpid(server_, &status, 0);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  int port() const { return port_; }

  // The ODBC connection text of the "PostgreSQL Unicode" driver for the
  // database, with `extra` appended ("Key=value;...").
  std::string odbcText(const std::string& database = "postgres",
                       const std::string& extra = "") const {
    return "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=" + std::to_string(port_) +
           ";Database=" + database + ";Uid=" + kUser + ";Pwd=" + password_ + ";" + extra;
  }

  // Runs SQL through psql over the server's socket; the output (UTF-8,
  // unaligned, tuples only). rc gets psql's exit status.
  std::string psql(const std::string& sql, int* rc = nullptr,
                   const std::string& database = "postgres") const {
    std::string output;
    int status = run({bin("psql"), "-X", "-q", "-At", "-h", folder_, "-p", std::to_string(port_),
                      "-U", kUser, "-d", database, "-v", "ON_ERROR_STOP=1", "-c", sql},
                     &output, true);
    if (rc) *rc = status;
    return output;
  }

  std::string serverLog() const {
    std::ifstream in(folder_ + "/server.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  static std::string bin(const char* name) { return std::string(kBinDir) + "/" + name; }
  std::string dataDir() const { return folder_ + "/data"; }

  static bool isRoot() { return ::geteuid() == 0; }

  static std::vector<std::string> asServerUser(std::vector<std::string> argv) {
    if (!isRoot()) return argv;
    argv.insert(argv.begin(), {"/usr/sbin/runuser", "-u", "nobody", "--"});
    return argv;
  }

  static bool handToServerUser(const std::string& path, std::string& why) {
    if (!isRoot()) return true;
    struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody || ::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      why = "cannot hand " + path + " to the user nobody";
      return false;
    }
    return true;
  }

  static std::string randomPassword() {
    std::random_device device;
    std::string out;
    const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 24; ++i) out.push_back(digits[device() % 16]);
    return out;
  }

  static std::string lastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r'))
      trimmed.pop_back();
    std::size_t at = trimmed.rfind('\n');
    return at == std::string::npos ? trimmed : trimmed.substr(at + 1);
  }

  // argv as execv takes it; the texts stay owned by argv.
  static std::vector<char*> argumentList(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    return args;
  }

  // Starts a program (no shell) with standard output and error to logFile;
  // its process id, -1 when it could not start. Everything is prepared
  // before fork, since the child of a threaded process may not allocate.
  static pid_t spawn(const std::vector<std::string>& argv, const std::string& logFile) {
    std::vector<char*> args = argumentList(argv);
    int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t child = ::fork();
    if (child == 0) {
      ::dup2(devNull, 0);
      ::dup2(log, 1);
      ::dup2(log, 2);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(log);
    ::close(devNull);
    return child;
  }

  // Runs a program (no shell) and collects its standard output (and error);
  // returns its exit status, -1 when it could not run. psql gets UTF-8.
  static int run(const std::vector<std::string>& argv, std::string* output,
                 bool stdoutOnly = false) {
    std::vector<char*> args = argumentList(argv);
    std::vector<std::string> environment = {"PGCLIENTENCODING=UTF8"};
    for (char** variable = environ; *variable; ++variable)
      if (std::string(*variable).rfind("PGCLIENTENCODING=", 0) != 0)
        environment.push_back(*variable);
    std::vector<char*> env = argumentList(environment);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
      ::dup2(devNull, 0);
      ::dup2(pipeFds[1], 1);
      if (!stdoutOnly) ::dup2(pipeFds[1], 2);
      ::execve(args[0], args.data(), env.data());
      ::_exit(127);
    }
    ::close(pipeFds[1]);
    ::close(devNull);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
      if (output) output->append(buffer, std::size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string folder_;
  std::string password_;
  int port_ = 0;
  pid_t server_ = -1;
  bool running_ = false;
};
