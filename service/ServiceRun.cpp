// BizHandler::runProcess and BizHandler::stop: one run of the door service
// on the door-service thread, from the reactor's creation to the wind-down;
// and the process's service object with the list checks it is made with.
#include <ace/Dev_Poll_Reactor.h>
#include <ace/Log_Msg.h>
#include <ace/Reactor.h>

#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "service/OnceReadSettings.h"
#include "service/PackageSequence.h"
#include "service/ServiceContext.h"
#include "service/StartSignal.h"
#include "service/area/AreaServer.h"
#include "service/lists/OneTimeWhiteList.h"
#include "service/localreader/LocalReaderThread.h"
#include "service/maintenance/MaintainThread.h"
#include "service/receive/ClientAcceptor.h"
#include "service/receive/DgramEndPoint.h"
#include "service/recordserver/RecordServer.h"
#include "service/services.h"
#include "service/verify/ChainSettings.h"
#include "service/verify/ListChecks.h"
#include "utility/config/Config.h"
#include "utility/db/db.h"
#include "utility/log/RunLog.h"
#include "utility/net/StreamManager.h"
#include "utility/parsing/ReportParser.h"

namespace tavok {

namespace {

constexpr char kHostConfig[] = ".\\config.ini";
const ACE_Time_Value kLoopSlice(1);
constexpr auto kStopPoll = std::chrono::milliseconds(50);

bool reactorFailBreak() {
  static const bool breakOnFailure = iniReadInt("net", "reactor-fail-break", 0, kHostConfig) != 0;
  return breakOnFailure;
}

// Type 0 is the framework's process-wide reactor; type 1 (and any other
// value) a reactor of this run. On Linux the run's reactor is epoll-based:
// a select-based one cannot watch descriptors above 1,023, and the service
// keeps up with a thousand controllers.
ACE_Reactor* makeReactor(int type, std::unique_ptr<ACE_Reactor>& owned) {
  if (type == 0) {
    ACE_Reactor* shared = ACE_Reactor::instance();
    shared->reset_reactor_event_loop();
    return shared;
  }
  auto* impl = new ACE_Dev_Poll_Reactor(ACE::max_handles(), false, nullptr, nullptr, 0, nullptr, 0);
  owned = std::make_unique<ACE_Reactor>(impl, true);
  return owned.get();
}

void removeFromReactor(ACE_Reactor* reactor, DgramEndPointBase*& endpoint) {
  if (endpoint == nullptr) return;
  if (reactor->remove_handler(endpoint, ACE_Event_Handler::READ_MASK) == -1) {
    ACE_ERROR((LM_ERROR, "%p\n", "ACE_Reactor::remove_handler"));
    endpoint->handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::READ_MASK);
  } else {
    ACE_DEBUG((LM_DEBUG, "(%P|%t) exiting\n"));
  }
  endpoint = nullptr;
}

// Opens a datagram endpoint on the port at any local address (the
// endpoint's further constructor arguments after it) and registers it for
// input. Logs failureText when the port cannot be bound.
template <class Endpoint, class... Parts>
Endpoint* openDatagramEndpoint(ACE_Reactor* reactor, int port, const char* failureText,
                               Parts&&... parts) {
  auto* endpoint =
      new Endpoint(ACE_INET_Addr(static_cast<u_short>(port), static_cast<ACE_UINT32>(INADDR_ANY)),
                   std::forward<Parts>(parts)...);
  if (endpoint->get_handle() == ACE_INVALID_HANDLE) writeLogLine(failureText, port);
  endpoint->reactor(reactor);
  if (reactor->register_handler(endpoint, ACE_Event_Handler::READ_MASK) == -1) {
    ACE_ERROR((LM_ERROR, "%p\n", "ACE_Reactor::register_handler"));
    endpoint->handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::READ_MASK);
    return nullptr;
  }
  return endpoint;
}

// The process's door service and the list checks it is made with; the
// lists are made first, so they are destroyed after the service whose pools
// use them.
struct ServiceObjects {
  ListChecks lists;
  BizHandler service{lists};
};

}  // namespace

BizHandler& bizHandler() {
  static ServiceObjects objects;
  return objects.service;
}

int BizHandler::runProcess(int reactorType) {
  std::unique_ptr<ACE_Reactor> ownedReactor;
  ACE_Reactor* loop = makeReactor(reactorType, ownedReactor);
  {
    std::lock_guard<std::mutex> lock(reactorMutex_);
    reactor = loop;
  }
  loadSettings();
  if (!reportParser_) reportParser_ = std::make_unique<const ReportParser>(readParseSettings());
  if (!onceRead_) onceRead_ = std::make_unique<const OnceReadSettings>(readOnceReadSettings());
  ServiceContext context(*this, chainSettings());
  context_ = &context;
  // Application 2's list is fetched once per start, before any endpoint
  // opens, so no message is processed meanwhile.
  refreshOneTimeWhiteList(lists.globalIds());
  stopped = false;
  startPools();
  startMaintenanceThread(serviceMaintenanceParts(
      [this] { rebuildLists(onceRead().sound); },
      [this](const uint8_t* bytes, int length, const std::string& peerText,
             const ACE_INET_Addr& peer,
             bool isUdp) { processMessage(bytes, length, peerText, peer, isUdp, false); },
      context.settings().commonListUpdateInterval, onceRead().photo));
  startLocalReaderThread(context.localIdCard(), reportParser().settings().idCard,
                         onceRead().resetSam);

  std::unique_ptr<ClientAcceptor> acceptor;
  int result = openEndpoints(loop, acceptor);
  if (result == 0) {
    writeLogLine("begin to run reactor event loop\n");
    writeLogLine("服务启动完成\n");
    doorServiceStartSignal().running();
    runEventLoop(loop);
    writeLogLine("run reactor event loop ended\n");
  }
  windDown(loop, acceptor);
  {
    std::lock_guard<std::mutex> lock(reactorMutex_);
    reactor = nullptr;
  }
  context_ = nullptr;
  ownedReactor.reset();
  stopped = true;
  return result;
}

int BizHandler::processMessage(const uint8_t* bytes, int length, const std::string& peerText,
                               const ACE_INET_Addr& peer, bool isUdp, bool isHttp,
                               uint32_t number) {
  if (context_ == nullptr) return -1;
  return context_->processor().process(bytes, length, peerText, peer, isUdp, isHttp, number);
}

int BizHandler::verifyLocalIdCard(const IdCardInfo* card, const std::string& infoText,
                                  const std::string& photoPath) {
  if (context_ == nullptr) return -1;
  return context_->localIdCard().verify(card, infoText, photoPath);
}

void BizHandler::startPools() {
  startRecordStorage();
  if (settings.dbThreadCnt > 0)
    dbPool.start(settings.dbThreadCnt, settings.commonSaveType, serviceRunning);
  if (settings.netThreadCnt > 0) {
    msgPool.setProcessor([this](Msg& msg) {
      processMessage(msg.data.data(), msg.length, msg.peer, msg.peerAddr, msg.isUdp != 0,
                     msg.isHttp != 0, msg.number);
    });
    msgPool.setQueueLimit(settings.netMaxQueuedMessages);
    msgPool.start(settings.netThreadCnt, serviceRunning);
  }
}

int BizHandler::openEndpoints(ACE_Reactor* loop, std::unique_ptr<ClientAcceptor>& acceptor) {
  const Settings& run = context_->settings();
  MessageSink& messages = context_->messages();
  writeLogLine("open service port %d\n", settings.netPort);
  udpEndpoint = openDatagramEndpoint<Dgram_Endpoint>(
      loop, settings.netPort, "ＥＲＲＯＲ：打开服务端口失败，open service port %d FAILED.\n", run,
      messages);
  if (udpEndpoint == nullptr) return -1;

  acceptor = std::make_unique<ClientAcceptor>(run, messages);
  acceptor->reactor(loop);
  acceptor->open(
      ACE_INET_Addr(static_cast<u_short>(settings.netPort), static_cast<ACE_UINT32>(INADDR_ANY)));

  if (settings.netAntibackServicePort != 0) {
    writeLogLine("open antiback port %d\n", settings.netAntibackServicePort);
    areaEndpoint = openDatagramEndpoint<Antiback_Endpoint>(
        loop, settings.netAntibackServicePort,
        "ＥＲＲＯＲ：打开反潜回/限次服务端口失败，open antiback port %d FAILED.\n", run,
        areaServerFor(run));
    if (areaEndpoint == nullptr) return -1;
  }
  return 0;
}

void BizHandler::runEventLoop(ACE_Reactor* loop) {
  while (serviceRunning()) {
    ACE_Time_Value slice = kLoopSlice;
    int r = loop->handle_events(slice);
    if (r < 0 && serviceRunning()) {
      writeLogLine("run reactor event loop return %d\n", r);
      if (reactorFailBreak()) break;
    }
    flushAgedRecords();
    packageSequenceTick();
  }
}

// The order matters: queued messages are answered while the connections are
// still registered; only then are the connections closed, the datagram
// endpoints that the registry's UDP peers point at removed, and the
// reactor (by the caller) deleted. The maintenance thread, which replays
// messages, ends first, then the local-reader thread, which hands records
// over. The open record batch is flushed once no
// message is left to hand records over, and what the database could not
// take yet goes to the spool once the database pool has stored the rest.
void BizHandler::windDown(ACE_Reactor* loop, std::unique_ptr<ClientAcceptor>& acceptor) {
  loop->reset_reactor_event_loop();  // an ended loop refuses handler removals
  flushPackageSequence();
  stopMaintenanceThread();
  stopLocalReaderThread();
  if (settings.netThreadCnt > 0) msgPool.shutdown(2);
  flushOpenRecords();
  dbPool.shutdown(3);
  stopRecordStorage();
  dbClosePool(-1);  // both worker pools have stopped: every connection is back
  acceptor.reset();
  StreamManager::instance()->removeAll();
  DgramEndPointBase* udp = udpEndpoint;
  DgramEndPointBase* area = areaEndpoint;
  removeFromReactor(loop, udp);
  removeFromReactor(loop, area);
  udpEndpoint = nullptr;
  areaEndpoint = nullptr;
}

int BizHandler::stop() {
  writeLogLine("BizHandler::stop called\n");
  setServiceRunning(false);
  {
    std::lock_guard<std::mutex> lock(reactorMutex_);
    if (reactor != nullptr) {
      writeLogLine("end run reactor event loop\n");
      reactor->end_reactor_event_loop();
    }
  }
  while (!stopped.load()) std::this_thread::sleep_for(kStopPoll);
  return 0;
}

}  // namespace tavok
