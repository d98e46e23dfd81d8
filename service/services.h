#pragma once
#include <ace/INET_Addr.h>
#include <ace/Reactor.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <cstddef>
#include <cstdint>
#include <string>

#include "service/DB_Thread_Pool.h"
#include "service/Msg_Thread_Pool.h"
#include "service/ServiceHooks.h"

namespace tavok {

class ClientAcceptor;
class DgramEndPointBase;
class WhiteKeySet;
class BlackKeySet;

// Set when the library is loaded, cleared when the service stops; the
// service threads and the pools' replacement rule run while it is set.
bool serviceRunning();
void setServiceRunning(bool running);

// The door service: its settings (each named after its configuration key,
// section first), the reactor it runs, the two worker pools, the list
// hand-over slots and the host-report hooks. One process-wide instance,
// bizHandler(). Settings are written by loadSettings on the door-service
// thread before any service thread starts, and only read afterwards.
class BizHandler {
 public:
  // Text settings keep at most this many characters.
  static constexpr std::size_t kTextLimit = 10239;

  // Reads [net] dev-admin-port from the host program's config.ini (a test
  // may name another file).
  explicit BizHandler(const char* hostConfig = ".\\config.ini");
  ~BizHandler();
  BizHandler(const BizHandler&) = delete;
  BizHandler& operator=(const BizHandler&) = delete;

  // Reads every service setting from the module-folder config.ini; runs at
  // each service start, before the pools start.
  void loadSettings();

  // One run of the service on the calling (door-service) thread: reactor,
  // settings, pools, endpoints, event loop until stop, wind-down. 0 after a
  // normal run, -1 when it failed to start (everything started is undone).
  int runProcess(int reactorType);
  // From another thread: ends the event loop and waits until the run has
  // wound down. A stop with no service running returns at once.
  int stop();
  // Handles one complete controller message (a DeviceFrame by its kind,
  // anything else as a card-swipe text) on the calling thread: reports it
  // to the host, answers the controller and hands records on for saving.
  // The bytes are followed by a zero byte in the caller's buffer. number is
  // the count the receive step gave the message (it names the bad-message
  // dumps); 0 takes the current count. Returns -1 for null bytes, else 0.
  int processMessage(const uint8_t* bytes, int length, const std::string& peerText,
                     const ACE_INET_Addr& peer, bool isUdp, bool isHttp,
                     uint32_t number = 0);

  std::atomic<bool> stopped{true};
  ACE_Reactor* reactor = nullptr;  // under reactorMutex_ while a run has it
  Msg_Thread_Pool msgPool;
  DB_Thread_Pool dbPool;
  // Freshly loaded lists waiting to be taken over (under the list lock).
  WhiteKeySet* pendingWhite = nullptr;
  BlackKeySet* pendingBlack = nullptr;

  int netDevAdminPort = 65534;
  std::string dataXmlFormat;
  std::string dataDatadir;
  int netThreadCnt = 0;
  int dbThreadCnt = 1;
  int commonServerVerify = 0;
  int commonTimezoneVerify = 0;
  int commonAntibackVerify = 0;
  int commonManualinAllowout = 0;
  int commonServerOpen = 0;
  int commonOpenForFail = 0;
  int commonOpenDelay = 3000;
  int commonListUpdateInterval = 3600;
  int netPort = 50000;
  int netAntibackServicePort = 65534;
  int commonSaveType = 1;
  int commonDevVersion = 1;
  std::string dataFormat;
  int commonLimitInTime = 0;
  int commonLimitInTimes = 0;
  int commonLimitInTotaltimes = 0;
  int commonLimitOutTime = 0;
  int commonLimitOutTimes = 0;
  int commonLimitOutTotaltimes = 0;
  int commonLimitRemainTimes = 0;
  std::string commonKeyIn;
  std::string commonKeyOut;
  std::string moduleFolder;
  std::string dataNormalWave;
  std::string dataBlackWave;
  std::string dataUnknownWave;
  std::string dataBadtimeWave;
  std::string dataIntimesWave;
  std::string dataOuttimesWave;
  std::string dataAntibackWave;
  RecordReportHook reportHandler = nullptr;
  SyncReportHook syncHandler = nullptr;
  int syncMsgHandlerEnabled = 1;

 private:
  void startPools();
  int openEndpoints(ACE_Reactor* loop, std::unique_ptr<ClientAcceptor>& acceptor);
  void runEventLoop(ACE_Reactor* loop);
  void windDown(ACE_Reactor* loop, std::unique_ptr<ClientAcceptor>& acceptor);

  std::mutex reactorMutex_;
  // The service's UDP endpoint and the area server's, from start to stop.
  DgramEndPointBase* udpEndpoint = nullptr;
  DgramEndPointBase* areaEndpoint = nullptr;
};

// The one door-service object, built on first use (after the configuration
// layer) and kept until the library is unloaded.
BizHandler& bizHandler();

}  // namespace tavok
