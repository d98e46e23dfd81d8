#include "sdk/ServiceControl.h"

#include <ace/Init_ACE.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/Files.h"
#include "platform/Process.h"
#include "sdk/CallResultText.h"
#include "sdk/Process.h"
#include "sdk/ProcessEnd.h"
#include "sdk/admin/AdminChannel.h"
#include "sdk/admin/AdminReply.h"
#include "sdk/cards/ElevatorCardCommands.h"
#include "sdk/reports/HostReports.h"
#include "service/DoorServiceCaller.h"
#include "service/StartSignal.h"
#include "utility/config/Config.h"
#include "utility/config/ProcessSettings.h"
#include "utility/log/CrashHandler.h"
#include "utility/log/RunLog.h"

namespace tavok {

namespace {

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

// Starts and stops asked for on a service thread, each run on a thread of
// its own that first joins the one asked for before it, so they keep their
// order. The last one is joined by the next start or stop from a host
// thread, or when the library is unloaded.
struct DeferredControl {
  std::mutex mutex;  // held only to swap `last`
  std::thread last;
  ~DeferredControl() {
    if (last.joinable()) last.join();
  }
};

DeferredControl& deferredControl() {
  static DeferredControl deferred;
  return deferred;
}

// Set while the calling thread is one the library started and may be waited
// for by a stop: the administration receive thread, the door-service
// thread, and any thread while it runs a host report (message workers and
// the rest). Host code runs on such a thread only inside the callback.
thread_local int tServiceThreadDepth = 0;

class ServiceThreadMark {
 public:
  ServiceThreadMark() { ++tServiceThreadDepth; }
  ~ServiceThreadMark() { --tServiceThreadDepth; }
  ServiceThreadMark(const ServiceThreadMark&) = delete;
  ServiceThreadMark& operator=(const ServiceThreadMark&) = delete;
};

bool onServiceThread() { return tServiceThreadDepth > 0; }

int reportRecordOnServiceThread(const ACE_INET_Addr& remote, const uint8_t* frame, int length,
                                int isHttp, const ReportParser& parser,
                                const ParsedRecord* parsed) {
  ServiceThreadMark mark;
  return reportRecord(Process::readOnce().loadTime(), remote, frame, length, isHttp, parser,
                      parsed);
}

int reportSyncOnServiceThread(int type, const uint8_t* frame, int length, const char* peer,
                              bool isUdp, int isHttp, const ReportParser& parser,
                              const ParsedRecord* parsed) {
  ServiceThreadMark mark;
  return reportSyncMessage(Process::readOnce().loadTime(), type, frame, length, peer, isUdp, isHttp,
                           parser, parsed);
}

bool useAnyLocalPort() {
  static const bool anyPort = readSettingInt(serviceControlSettingKeys()[0].place, 0) != 0;
  return anyPort;
}

void doorServiceThread() {
  CrashAltStack altStack;
  ServiceThreadMark mark;
  int result = runDoorService(Process::readOnce().loadTime(), reportRecordOnServiceThread,
                              reportSyncOnServiceThread, 1);
  if (result < 0) {
    doorServiceStartSignal().failed();
    writeLogLine("failed to run door service, maybe failed to open service port\n");
  }
  doorServiceStartSignal().ended();
}

void adminThreadBody() {
  CrashAltStack altStack;
  ServiceThreadMark mark;
  adminReceiveThread(processAdminReply);
}

void runCommandFileIfPresent(const char* name) {
  if (platform::pathExists(name)) platform::runCommandFileHidden(name);
}

// Ends the administration channel: clear the flag, wake the receive thread,
// join it, close.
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

void stopAtProcessEnd();

std::string startNow() {
  ServiceThreads& threads = serviceThreads();
  std::lock_guard<std::mutex> lock(threads.mutex);
  if (threads.door.joinable() && doorServiceStartSignal().state() == StartSignal::State::Running)
    return resultText::kSuccess;
  joinDoorService(threads);  // a run that ended by itself
  stopAdminChannel(threads);

  // data/ is made by the service in the library's folder, where it is used.
  Process::atStart();
  ACE::init();
  setCrashMode(readSettingInt(serviceControlSettingKeys()[1].place, 0));
  installCrashHandlerWithCommand(readSettingText(serviceControlSettingKeys()[2].place, 0));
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
  armStopAtProcessEnd(stopAtProcessEnd);
  return resultText::kSuccess;
}

std::string stopNow() {
  ServiceThreads& threads = serviceThreads();
  std::lock_guard<std::mutex> lock(threads.mutex);
  closeIcReader({});  // the desktop IC-card reader, as cmdcode 32 closes it
  stopAdminChannel(threads);
  joinDoorService(threads);
  runCommandFileIfPresent(kStopCommandFile);
  return resultText::kSuccess;
}

using ControlAction = std::string (*)();

// On a service thread a start or stop would wait for the very thread that
// asks for it: hand it on and answer at once. A stop always answers
// success; a start answers success too, and its failure is in the run log.
std::string deferControl(ControlAction action, const char* name) {
  writeLogLine("%s asked for on a service thread: it goes on after the callback returns\n", name);
  DeferredControl& deferred = deferredControl();
  std::lock_guard<std::mutex> lock(deferred.mutex);
  std::thread previous = std::move(deferred.last);
  deferred.last = std::thread([previous = std::move(previous), action, name]() mutable {
    if (previous.joinable()) previous.join();
    std::string result = action();
    writeLogLine("%s asked for on a service thread ended: %s\n", name, result.c_str());
  });
  return resultText::kSuccess;
}

// A host thread's start or stop first lets the ones handed on finish.
void joinDeferredControl() {
  std::thread last;
  {
    DeferredControl& deferred = deferredControl();
    std::lock_guard<std::mutex> lock(deferred.mutex);
    last = std::move(deferred.last);
  }
  if (last.joinable()) last.join();
}

std::string control(ControlAction action, const char* name) {
  if (onServiceThread()) return deferControl(action, name);
  joinDeferredControl();
  return action();
}

bool serviceThreadsRunning() {
  ServiceThreads& threads = serviceThreads();
  std::lock_guard<std::mutex> lock(threads.mutex);
  return threads.admin.joinable() || threads.door.joinable();
}

// The process ends (or the library is unloaded) with the service running:
// it stops as for cmdcode 1. The work runs on a thread of its own, as the
// ending thread's thread_local objects may be gone. A process that ends on
// one of the service's own threads (exit() inside the callback) cannot wait
// for that thread, nor take the locks a stop waiting for it holds: the
// service is not stopped then, and the log says so.
void stopAtProcessEnd() {
  const bool onOwnThread = onServiceThread();
  std::thread([onOwnThread] {
    if (onOwnThread) {
      writeLogLine("错误：进程在服务自己的线程上结束，服务未能先停止\n");
      return;
    }
    joinDeferredControl();
    if (!serviceThreadsRunning()) return;
    writeLogLine("进程结束时服务仍在运行，先停止服务\n");
    stopNow();
  }).join();
}

}  // namespace

std::string startService(const CommandParams&) { return control(startNow, "start"); }

std::string stopService(const CommandParams&) { return control(stopNow, "stop"); }

namespace {
constexpr SettingKey<ServiceControlSettings> kControlRows[] = {
    intKey(SettingAt{SettingMoment::Once, SettingFile::Host}, "options", "tavok-use-any-local-port",
           1, &ServiceControlSettings::useAnyLocalPort),
    intKey(SettingAt{SettingMoment::EachStart, SettingFile::Host}, "common", "exception-handler", 1,
           &ServiceControlSettings::exceptionHandler),
    // The crash handler's restart command (utility/log stands below the
    // configuration, so the start reads it and hands it over).
    textKey(SettingAt{SettingMoment::EachStart, SettingFile::Host}, "common",
            "exception-restart-cmd", kRestartCommandSize - 1,
            &ServiceControlSettings::exceptionRestartCmd),
};
}  // namespace

std::span<const SettingKey<ServiceControlSettings>> serviceControlSettingKeys() {
  return kControlRows;
}

}  // namespace tavok
