#pragma once
// tavok-host --serve in a folder of its own (the host program's folder, the
// library's folder and the current folder in one) with the given
// config.ini lines; the service port is a free one, the area server off.
// Its output (the run log's echo) is collected.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "ServingHostProcess.h"
#include "SiteFixture.h"

class HostSite {
 public:
  // configLines: "\r\n"-ended lines after "[net]\r\nport=...\r\n".
  explicit HostSite(const std::string& configLines) {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/tavok-host-site-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    fs::copy_file(site::buildDir() + "/host/tavok-host", folder_ / "tavok-host");
    fs::copy_file(site::buildDir() + "/libtavok.so", folder_ / "libtavok.so");
    port_ = site::freePort();
    std::ofstream(folder_ / "config.ini", std::ios::binary)
        << "[net]\r\nport=" << port_ << "\r\nantiback-service-port=0\r\n"
        << configLines;
    host_.start(folder_);
  }
  ~HostSite() {
    host_.finish();
    std::error_code ignored;
    if (std::getenv("TAVOK_KEEP_SITE") == nullptr) std::filesystem::remove_all(folder_, ignored);
  }
  HostSite(const HostSite&) = delete;
  HostSite& operator=(const HostSite&) = delete;

  // True once the service runs.
  bool serving() { return host_.waitForOutput("OK-NONE-Success\n", std::chrono::seconds(10)); }
  int port() const { return port_; }
  pid_t pid() const { return host_.pid(); }
  // The run log (GBK) and the host's output (UTF-8) so far.
  std::string runLog() const {
    std::ifstream in(folder_ / reinterpret_cast<const char*>(u8"log/运行日志.txt"),
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string output() { return host_.output(); }
  bool waitForOutput(const std::string& needle, std::chrono::milliseconds limit) {
    return host_.waitForOutput(needle, limit);
  }
  // Ends the input: the host stops the service and ends; its wait status.
  int finish() { return host_.finish(); }

 private:
  std::filesystem::path folder_;
  int port_ = 0;
  ServingHostProcess host_;
};
