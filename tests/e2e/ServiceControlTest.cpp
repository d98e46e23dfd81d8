// cmdcodes 0 and 1 asked for from inside the host callback, on each of the
// library's threads that runs it: a message worker, the reactor thread
// ([net] thread-cnt 0) and the administration receive thread (a search
// answer). The call must come back at once, and the stop or start must
// still happen once the callback has returned. Each case runs in a child
// process, so a call that hangs fails the case instead of the test program.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AdminResponder.h"
#include "SimController.h"
#include "SimLoop.h"
#include "SimSite.h"
#include "SiteFixture.h"
#include "support/ChildProcess.h"

namespace {

using namespace std::chrono_literals;
using namespace tavoksim;

// The loaded library's entry points, for calls from inside the callback.
struct Library {
  site::CallFn call = nullptr;
  site::FreeFn free = nullptr;
  site::SetCallbackFn setCallback = nullptr;

  bool bind(const std::string& folder) {
    void* handle = ::dlopen((folder + "/libtavok.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    call = reinterpret_cast<site::CallFn>(::dlsym(handle, "call"));
    free = reinterpret_cast<site::FreeFn>(::dlsym(handle, "freeBuffer"));
    setCallback = reinterpret_cast<site::SetCallbackFn>(::dlsym(handle, "setCallback"));
    ::dlclose(handle);  // the site's own handle keeps it loaded
    return call && free && setCallback;
  }
  std::string run(int cmdcode) const {
    char* result = call(cmdcode, "");
    std::string text = result ? result : "";
    free(result);
    return text;
  }
};

Library gLibrary;

// What the callback asks for on the first report it gets, and how that went.
struct Asking {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> cmdcodes;
  bool claimed = false;
  bool done = false;
  std::vector<std::string> results;
  std::chrono::steady_clock::duration took{};

  bool waitDone(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [this] { return done; });
  }
};

Asking gAsking;

int askingCallback(int kind, const char* text) {
  site::Reports::callback(kind, text);
  {
    std::lock_guard<std::mutex> lock(gAsking.mutex);
    if (gAsking.claimed) return 0;
    gAsking.claimed = true;
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> results;
  for (int cmdcode : gAsking.cmdcodes) results.push_back(gLibrary.run(cmdcode));
  {
    std::lock_guard<std::mutex> lock(gAsking.mutex);
    gAsking.results = results;
    gAsking.took = std::chrono::steady_clock::now() - start;
    gAsking.done = true;
  }
  gAsking.changed.notify_all();
  return 0;
}

constexpr char kCard[] = "12345678|F1|DEV01|0|2024-05-06 07:08:09|1|2|1|A|1|0||x|||1";

// Which library thread runs the callback.
enum class Trigger { CardRecord, SearchAnswer };
// What must hold once the callback has returned.
enum class After { Stopped, Serving };

struct Case {
  const char* name;
  site::Config config;
  Trigger trigger;
  std::vector<int> cmdcodes;
  After after;
};

// A record from a fresh TCP controller reaches the host, within `limit`.
bool recordReported(site::Site& s, std::uint32_t address, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::size_t before = s.reports().all().size();
    SimController c(site::controllerAt(s.port(), address, Transport::Tcp));
    if (c.open() && c.sendDeviceFrame(DeviceFrameKind::CardRecord, 1, kCard) &&
        s.reports().waitFor([&](const auto& r) { return r.size() > before; }, 1s))
      return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

bool portRefused(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
  ::close(fd);
  return refused;
}

bool stopsServing(int port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!portRefused(port)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Exit codes name the step that failed.
int controlFromCallback(const Case& c) {
  site::Site s(c.config);
  if (!s.loaded() || s.call(0, "") != site::kOk) return 10;
  if (!gLibrary.bind(s.folder())) return 11;
  gAsking.cmdcodes = c.cmdcodes;
  gLibrary.setCallback(&askingCallback);

  SimLoop loop;
  SimControllerOptions adminSide = site::controllerAt(s.port(), 0x7F002D14, Transport::Udp);
  adminSide.listenAdmin = true;
  SimController device(adminSide, &loop);
  SearchIdentity id;
  id.name = "Door";
  id.ip = adminSide.localAddress;
  AdminResponder responder(device, id);
  if (!device.open()) return 12;
  std::unique_ptr<SimController> recorder;
  if (c.trigger == Trigger::SearchAnswer) {
    if (s.call(82, "127.0.45.20|65534") != "OK-ACKOK-Success") return 13;
  } else {
    recorder =
        std::make_unique<SimController>(site::controllerAt(s.port(), 0x7F002D0A, Transport::Tcp));
    if (!recorder->open() || !recorder->sendDeviceFrame(DeviceFrameKind::CardRecord, 1, kCard))
      return 14;
  }

  if (!gAsking.waitDone(5s)) return 20;  // the call inside the callback never came back
  if (gAsking.took > 1s) return 21;
  for (const std::string& result : gAsking.results)
    if (result != site::kOk) return 22;
  if (c.after == After::Stopped && !stopsServing(s.port(), 5s)) return 23;
  if (c.after == After::Serving && !recordReported(s, 0x7F002D0B, 10s)) return 24;
  device.close();
  return s.call(1, "") == site::kOk ? 0 : 25;
}

TEST(ControlFromCallback, ReturnsAtOnceAndTakesEffectAfterTheCallback) {
  const site::Config inline0 = {{"net", {{"thread-cnt", "0"}}}};
  const Case cases[] = {
      {"stop on a message worker", {}, Trigger::CardRecord, {1}, After::Stopped},
      {"stop on the reactor thread", inline0, Trigger::CardRecord, {1}, After::Stopped},
      {"stop on the administration thread", {}, Trigger::SearchAnswer, {1}, After::Stopped},
      {"stop twice", {}, Trigger::CardRecord, {1, 1}, After::Stopped},
      {"stop then start", {}, Trigger::CardRecord, {1, 0}, After::Serving},
      {"start while running", {}, Trigger::CardRecord, {0}, After::Serving},
      {"stop then start on the reactor thread",
       inline0,
       Trigger::CardRecord,
       {1, 0},
       After::Serving},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(childprocess::runInChild([&] { return controlFromCallback(c); }, 20s), 0);
  }
}

// With no config.ini beside the library the service runs on every default,
// and its run log names the file it looked for. In a network namespace of
// its own, so the default ports collide with no other test.
TEST(ServiceStart, WithoutConfigIniTheRunLogNamesWhereItLooked) {
  const int outcome = childprocess::runInChild(
      [] {
        if (::unshare(CLONE_NEWNET) != 0) return 77;
        site::Site s;
        if (!s.loaded()) return 1;
        std::filesystem::remove(s.folder() + "/config.ini");
        if (s.call(0, "") != site::kOk) return 2;
        s.call(1, "");
        const std::string line =
            "警告：未找到配置文件" + s.folder() + "/config.ini，全部设置使用默认值\n";
        return s.runLog().find(line) != std::string::npos ? 0 : 3;
      },
      std::chrono::seconds(60));
  if (outcome == 77) GTEST_SKIP() << "no network namespace of its own here";
  EXPECT_EQ(outcome, 0);
}

}  // namespace
