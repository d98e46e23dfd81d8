#include "sdk/ServiceControl.h"

#include <ace/Init_ACE.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/Files.h"
#include "platform/Process.h"
#include "sdk/admin/AdminChannel.h"
#include "sdk/admin/AdminReply.h"
#include "sdk/CallResultText.h"
#include "sdk/reports/HostReports.h"
#include "service/DoorServiceCaller.h"
#include "service/StartSignal.h"
#include "utility/base/Config.h"
#include "utility/base/CrashHandler.h"
#include "utility/base/RunLog.h"

namespace tavok {

namespace {

constexpr char kHostConfig[] = ".\\config.ini";
constexpr char kStartCommandFile[] = "tavok-start.cmd";
constexpr char kStopCommandFile[] = "tavok-stop.cmd";
// A start whose outcome is not known by then is answered as started; the
// door service logs its own failure.
constexpr std::chrono::seconds kStartOutcomeLimit{60};

// The threads cmdcode 0 starts; cmdcode 1 ends and joins them.
struct ServiceThreads {
  std::mutex mutex;  // one start or stop at a time
  std::thread admin;
  std::thread door;
};

ServiceThreads& serviceThreads() {
  static ServiceThreads threads;
  return threads;
}

bool useAnyLocalPort() {
  static const bool anyPort = iniReadInt("options", "tavok-use-any-local-port", 1, kHostConfig) != 0;
  return anyPort;
}

void doorServiceThread() {
  CrashAltStack altStack;
  int result = runDoorService(loadTimeSettings().debugEnabledSetting != 0, reportRecord,
                              reportSyncMessage, 1);
  if (result < 0) {
    doorServiceStartSignal().failed();
    writeLogLine("failed to run door service, maybe failed to open service port\n");
  }
  doorServiceStartSignal().ended();
}

void adminThreadBody() {
  CrashAltStack altStack;
  adminReceiveThread(processAdminReply);
}

void runCommandFileIfPresent(const char* name) {
  if (platform::pathExists(name)) platform::runCommandFileHidden(name);
}

// Ends the administration channel: wake the receive thread, join it, close.
void stopAdminChannel(ServiceThreads& threads) {
  adminReceiveRunning() = false;
  if (threads.admin.joinable()) {
    wakeAdminSocket();
    threads.admin.join();
  }
  closeAdminSocket();
}

void joinDoorService(ServiceThreads& threads) {
  if (threads.door.joinable()) {
    stopDoorService();
    threads.door.join();
  }
}

}  // namespace

std::string startService(const CommandParams&) {
  ServiceThreads& threads = serviceThreads();
  std::lock_guard<std::mutex> lock(threads.mutex);
  if (threads.door.joinable() && doorServiceStartSignal().state() == StartSignal::State::Running)
    return resultText::kSuccess;
  joinDoorService(threads);  // a run that ended by itself
  stopAdminChannel(threads);

  platform::createFolder(".\\data");
  ACE::init();
  setCrashMode(iniReadInt("common", "exception-handler", 1, kHostConfig));
  installCrashHandler();
  if (openAdminSocket(useAnyLocalPort(), nullptr) < 0) return resultText::kBindSocketError;

  doorServiceStartSignal().reset();
  adminReceiveRunning() = true;
  threads.admin = std::thread(adminThreadBody);
  threads.door = std::thread(doorServiceThread);

  if (doorServiceStartSignal().waitOutcome(kStartOutcomeLimit) == StartSignal::State::Failed) {
    joinDoorService(threads);
    stopAdminChannel(threads);
    return resultText::kPortInUse;
  }
  runCommandFileIfPresent(kStartCommandFile);
  return resultText::kSuccess;
}

std::string stopService(const CommandParams&) {
  ServiceThreads& threads = serviceThreads();
  std::lock_guard<std::mutex> lock(threads.mutex);
  stopAdminChannel(threads);
  joinDoorService(threads);
  runCommandFileIfPresent(kStopCommandFile);
  return resultText::kSuccess;
}

}  // namespace tavok
