#pragma once
#include <ace/INET_Addr.h>
#include <ace/Reactor.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "service/DB_Thread_Pool.h"
#include "service/Msg_Thread_Pool.h"
#include "service/ServiceHooks.h"
#include "utility/config/SettingKey.h"

namespace tavok {

class ClientAcceptor;
class DgramEndPointBase;
class KeySet;
class ListChecks;
class MsgRecord;
class ReportParser;
struct OnceReadSettings;
class ServiceContext;
struct IdCardInfo;
struct SoundFileSettings;

// Set when the library is loaded, cleared when the service stops; the
// service threads and the pools' replacement rule run while it is set.
bool serviceRunning();
void setServiceRunning(bool running);

// The row the BizHandler constructor reads, from the config.ini it is given
// (the host program's unless a test names another).
struct ServiceObjectSettings {
  int netDevAdminPort = 65534;
};
std::span<const SettingKey<ServiceObjectSettings>> serviceObjectSettingKeys();

// The door service: its loaded settings, the reactor it runs, the two
// worker pools, the list hand-over slots and the host-report hooks, with the
// list checks it is given. One process-wide instance, bizHandler(). The thread that calls
// runProcess, the door-service thread, runs the reactor's event loop: it is the reactor thread.
class BizHandler {
 public:
  // Text settings keep at most this many characters.
  static constexpr std::size_t kTextLimit = 10239;

  // The settings loadSettings reads from the module-folder config.ini, each
  // named after its configuration key, section first. The initial values
  // are the ones before the first start; loadSettings has its own defaults.
  struct Settings {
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
    // The area server on that port; the host program's config.ini:
    int commonEnableAreaServer = 0;
    int commonReduceIn = 0;
    int commonReduceOut = 0;
    // Milliseconds between write-backs of its card tables; 0 or less: after
    // every change, before the answer.
    int commonAreaWriteBackMs = 1000;
    // What peers can make the service hold (module folder): the bytes a TCP
    // connection's output queue holds before the connection is closed, and
    // the datagram peers registered before the longest silent is dropped.
    int netMaxSendQueueBytes = 65536;
    int netMaxUdpPeers = 10000;
    // The messages waiting for a message worker before the reactor waits
    // for room (module folder; 0: no bound).
    int netMaxQueuedMessages = 2000;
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
    std::string dataNormalWave;
    std::string dataBlackWave;
    std::string dataUnknownWave;
    std::string dataBadtimeWave;
    std::string dataIntimesWave;
    std::string dataOuttimesWave;
    std::string dataAntibackWave;

    // The lists and the checks (loadListAndCheckSettings). Module folder:
    std::string commonWhiteUrl;
    std::string commonBlackUrl;
    int commonListDownloadTimeout = 300;  // seconds, the whole download
    int commonListDownloadMaxMb = 512;    // MiB, the list's size
    int commonNotAllowRepeatTime = 0;
    int commonAllowAllId = 0;
    int commonAllowAllIc = 0;
    int commonAllowEffTime = 0;
    std::string commonOnlineUrl;
    std::string commonOnlineSuccessFlag;
    // Module folder, [db<appId>] then [db]; a connection text holds the
    // descrambled -crypt form when that is set. The enable keys default to
    // 1 for the lists (record storage reads them with its own default).
    int dbEnableWhiteList = 1;
    int dbEnableWhite2List = 1;
    int dbEnableBlackList = 1;
    std::string dbSqlwhite;
    std::string dbWhitedb;
    std::string dbSqlwhite2;
    std::string dbWhitedb2;
    std::string dbSqlblack;
    std::string dbBlackdb;
    std::string dbChecktotaltimes;
    std::string dbCheckremaintimes;
    std::string dbChecktimes;
    std::string dbManualInAutoOut;
    // The host program's config.ini:
    int commonFillNbr2memo = 1;
    std::string commonWhitePrefix;
    std::string commonBlackPrefix;
    int commonOnlineMode = 0;
    int commonOnlineTimeouts = 5000;
    int app5Enabled = 0;

    // Record storage (loadStorageSettings). Module folder, [db<appId>] then
    // [db]:
    int dbBufferSize = 20;
    int dbNotSaveRepeatTime = 0;
    std::string dbSqlstr;
    int dbIsStrTime = 1;
    // Records a database outage keeps in memory; more go to the spool file.
    int dbKeepInMemory = 10000;
    // Non-zero: records are journaled before they are acknowledged; with
    // journal-sync non-zero each journal write waits for the disk.
    int dbJournal = 1;
    int dbJournalSync = 0;
    // Module folder:
    int dataParseImage = 1;
    int dataConvertImage = 1;
    std::string commonSaveRecUrl;
  };

  // lists: the lists and checks the service uses, which outlive it. Reads
  // [net] dev-admin-port from the host program's config.ini (a test may
  // name another file).
  explicit BizHandler(ListChecks& lists, const char* hostConfig = ".\\config.ini");
  ~BizHandler();
  BizHandler(const BizHandler&) = delete;
  BizHandler& operator=(const BizHandler&) = delete;

  // Reads every service setting from the module-folder config.ini into
  // settings; runProcess calls it at each service start, before the pools
  // start. Before start() only.
  void loadSettings();

  // One run of the service on the calling (door-service) thread: reactor,
  // settings, pools, endpoints, event loop until stop, wind-down. 0 after a
  // normal run, -1 when it failed to start (everything started is undone).
  // One run at a time; the calling thread becomes the reactor thread.
  int runProcess(int reactorType);
  // From another thread: ends the event loop and waits until the run has
  // wound down. A stop with no service running returns at once. Any thread.
  int stop();
  // Handles one complete controller message (a DeviceFrame by its kind,
  // anything else as a card-swipe text) on the calling thread: reports it
  // to the host, answers the controller and hands records on for saving.
  // The bytes are followed by a zero byte in the caller's buffer. number is
  // the count the receive step gave the message (it names the bad-message
  // dumps); 0 takes the current count. Returns -1 for null bytes or with
  // no run (the run context's processor handles it, ServiceContext.h), else
  // 0. Any thread: message workers, or the reactor thread with [net]
  // thread-cnt 0.
  int processMessage(const uint8_t* bytes, int length, const std::string& peerText,
                     const ACE_INET_Addr& peer, bool isUdp, bool isHttp, uint32_t number = 0);

  // The lists and the checks of the verification chain (service/lists,
  // service/verify), forwarded to lists (verify/ListChecks.cpp). Each check
  // only tries the list lock, never waits for it. Any thread, except
  // rebuildLists: the maintenance thread only.
  //
  // Rebuilds the white and black list from their sources and hands them
  // over in the pending slots; holds the list lock throughout. A failed
  // source plays the error sound as sound (the run's) says.
  void rebuildLists(const SoundFileSettings& sound);
  // True: the person passes as white-listed. May write record.remark and
  // send the online answer to the controller at peer.
  bool isWhite(MsgRecord& record, const ACE_INET_Addr& peer, bool isUdp);
  // True: the person is black-listed.
  bool isBlack(const MsgRecord& record);
  // True: within the pass limits counted in the record database over the
  // window (0: since midnight) for the direction ("0" inside, "1" entry,
  // "2" exit); a limit of 0 is not checked.
  bool checkPassLimits(const MsgRecord& record, int windowSeconds, int perCardLimit, int totalLimit,
                       const std::string& direction);
  // True: the card's last entry was opened by hand (or no statement is set).
  bool checkManualInAutoOut(const MsgRecord& record);
  // The online verification; answer gets the service's answer.
  bool checkOnline(const MsgRecord& record, const std::string& onlineUrl,
                   const std::string& successFlag, std::string& answer);
  // User-table fields 15 and 9 of the card into the record; returns field 14.
  std::string fillFromUserTable(MsgRecord& record);

  // The local ID-card reader (service/threads/LocalReaderThread,
  // service/verify/LocalIdCardVerification).
  //
  // The body of the run's local-reader thread, started with the run and
  // joined at its stop: polls the reader attached to this computer and
  // verifies each document read. 0 once the run stops.
  int ClientThread();
  // The reduced chain for a document read by the local reader: lists, time
  // windows, pass counts, manual entry with automatic exit and the outcome
  // sound, then the record is stored whatever the outcome. No door, no
  // answer, no host report. -1 for a null card or with no run, else 0. Any
  // thread.
  int verifyLocalIdCard(const IdCardInfo* card, const std::string& infoText,
                        const std::string& photoPath);

  // Record storage (service/storage).
  //
  // Keeps a record: its record file, then the hand-over into the batches
  // the database pool stores. Any thread.
  void storeRecord(const MsgRecord& record);
  // The record files of [data] format "xml" and "txt": 0, or -1 when the
  // file could not be made. Any thread.
  int dumpRecordXml(const MsgRecord& record);
  int dumpRecordTxt(const MsgRecord& record);
  // The run's storage steps, all on the door-service thread: at start
  // before the pools start; after each slice of the event loop (a batch open
  // for 30 s is flushed); at stop once the message pool has ended (the open
  // batch is flushed), and once the database pool has ended (what waits for
  // the database goes to the spool file).
  void startRecordStorage();
  void flushAgedRecords();
  void flushOpenRecords();
  void stopRecordStorage();

  // The lists, the list lock and the checks; they outlive this object. Any
  // thread.
  ListChecks& lists;
  // Written by loadSettings on the door-service thread before the service
  // threads start, read-only afterwards (no lock); the run context keeps a
  // snapshot for the chain, the processor and the endpoints. Any thread.
  Settings settings;
  // [net] dev-admin-port, from the constructor. Any thread.
  const int netDevAdminPort;
  // Set by runDoorService before runProcess, read-only during the run. Any
  // thread.
  std::string moduleFolder;  // a copy of moduleDir
  RecordReportHook reportHandler = nullptr;
  SyncReportHook syncHandler = nullptr;
  int syncMsgHandlerEnabled = 1;

  // The parser of the process's controller messages: its settings are read
  // at the first start, once the module folder is fixed, and kept for the
  // process (they are read once per process). Set on the door-service
  // thread before the first run's threads start, never replaced. Any
  // thread once set.
  const ReportParser& reportParser() const { return *reportParser_; }
  // The sound, photo-file and SAM-reset settings, read and kept as the
  // parser's are.
  const OnceReadSettings& onceRead() const { return *onceRead_; }

  // Live state below.
  std::atomic<bool> stopped{true};  // Any thread.
  // The reactor of the current run, null between runs. Guarded by
  // reactorMutex_.
  ACE_Reactor* reactor = nullptr;
  // Each pool guards its own state. Any thread.
  Msg_Thread_Pool msgPool;
  DB_Thread_Pool dbPool;
  // Freshly loaded lists waiting to be taken over, each owned here alone
  // until a checker moves it out. Guarded by lists.listLock().
  std::shared_ptr<const KeySet> pendingWhite;
  std::shared_ptr<const KeySet> pendingBlack;

 private:
  void loadListAndCheckSettings();
  void loadStorageSettings();
  void startPools();
  int openEndpoints(ACE_Reactor* loop, std::unique_ptr<ClientAcceptor>& acceptor);
  void runEventLoop(ACE_Reactor* loop);
  void windDown(ACE_Reactor* loop, std::unique_ptr<ClientAcceptor>& acceptor);

  std::mutex reactorMutex_;
  std::unique_ptr<const ReportParser> reportParser_;  // see reportParser()
  std::unique_ptr<const OnceReadSettings> onceRead_;  // see onceRead()
  // The run context, owned by runProcess, from after loadSettings until the
  // run has wound down; null between runs. Written on the door-service
  // thread before the service threads start and after they end.
  ServiceContext* context_ = nullptr;
  // The service's UDP endpoint and the area server's, from start to stop.
  // Reactor thread only.
  DgramEndPointBase* udpEndpoint = nullptr;
  DgramEndPointBase* areaEndpoint = nullptr;
};

// The one door-service object, built on first use (after the configuration
// layer) with the process's list checks, both kept until the library is
// unloaded (ServiceRun.cpp).
BizHandler& bizHandler();

}  // namespace tavok
