#pragma once
#include <ace/INET_Addr.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "service/Msg_Thread_Pool.h"
#include "service/PackageSequence.h"
#include "utility/config/SettingKey.h"

namespace tavok {

class Msg;
class SocketBase;

// Where the receive step hands the units it dispatches: the message
// workers ([net] thread-cnt above 0) or the message processor at once.
// Reactor thread only.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Handles the unit on the calling thread (BizHandler::processMessage
  // describes the arguments).
  virtual void process(const uint8_t* unit, int length, const std::string& peerText,
                       const ACE_INET_Addr& peer, bool isUdp, bool isHttp, uint32_t number) = 0;
  // Stages a message for the workers; the messages staged during one read
  // are handed over together by enqueueStaged.
  virtual void stage(std::unique_ptr<Msg> msg, Msg_Thread_Pool::Staged& staged) = 0;
  virtual void enqueueStaged(Msg_Thread_Pool::Staged& staged) = 0;
};

// The receive step of every controller endpoint, on the reactor thread:
// read what has arrived into the endpoint's receive buffer, then cut the
// buffer into units (framing), answer keep-alives, queue answer frames for
// waiting commands and dispatch every other unit to the message processor,
// through the message pool or inline.

// Read once from the host program's config.ini, at the first receive.
struct ReceiveSettings {
  int emptyMsgAsNull = 1;
  int recvNullMaxTimes = 30;
  int maxCachePackageCount = 100;
};
std::span<const SettingKey<ReceiveSettings>> receiveSettingKeys();

// Read once from the module folder's config.ini, at the first message.
// thread-cnt defaults to 3 here but to 1 where the service loads it to
// start the pool: with the key absent, messages are queued to the pool's
// single worker. Both defaults are deliberate; keep them apart.
struct DispatchSettings {
  int savePackage = 0;
  int threadCnt = 3;
};
std::span<const SettingKey<DispatchSettings>> dispatchSettingKeys();

// 0, or -1 when the connection is to be closed. Reactor thread only.
int receiveData(SocketBase& endpoint, const ACE_INET_Addr& peer, MessageSink& messages);

// The globalId the endpoint holds for the peer, "" when none. Any thread.
std::string endpointGlobalId(SocketBase& endpoint, const std::string& peerText);

}  // namespace tavok
