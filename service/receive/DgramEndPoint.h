#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "service/AreaRequests.h"
#include "service/services.h"
#include "utility/net/DgramEndPointBase.h"
#include "utility/net/StreamEndPointBase.h"

namespace tavok {

class MessageSink;

// One accepted TCP controller connection.
class Stream_Endpoint : public StreamEndPointBase {
 public:
  // messages: where its units go, for the run; sendQueueLimit: [net]
  // max-send-queue-bytes.
  Stream_Endpoint(MessageSink& messages, int timeoutMs,
                  std::size_t sendQueueLimit = kDefaultSendQueueLimit);

  // Receives; -1 (the reactor closes the connection) once its output
  // queue has passed its limit. Reactor thread only.
  int handle_input(ACE_HANDLE handle) override;
  // After each message from this connection: the mode switch. Reactor
  // thread only.
  void afterMessage(const ACE_INET_Addr* peer) override;

 private:
  MessageSink& messages_;
};

// The service's UDP endpoint on the service port: every datagram peer, at
// most [net] max-udp-peers of them.
class Dgram_Endpoint : public DgramEndPointBase {
 public:
  // settings: [net] max-udp-peers; messages: where its units go. Both for
  // the run.
  Dgram_Endpoint(const ACE_INET_Addr& local, const BizHandler::Settings& settings,
                 MessageSink& messages);

  int handle_input(ACE_HANDLE handle) override;  // Reactor thread only.

 private:
  MessageSink& messages_;
  // The sender whose bytes the receive buffer holds; bytes of one sender
  // are never framed together with another's. Reactor thread only.
  std::string heldSender_;
};

// The area server's UDP endpoint, on its own port. Its mutex is held for
// the whole handling of one datagram. With the area server off
// ([common] enable-area-server 0) every datagram is logged and ignored.
class Antiback_Endpoint : public DgramEndPointBase {
 public:
  // On with the settings' [common] enable-area-server; area is the run's
  // area server (areaServerFor, service/area).
  Antiback_Endpoint(const ACE_INET_Addr& local, const BizHandler::Settings& settings,
                    std::unique_ptr<AreaRequests> area);

  int handle_input(ACE_HANDLE handle) override;  // Reactor thread only.
  // Writes the area server's card tables back a last time, then closes.
  int handle_close(ACE_HANDLE handle, ACE_Reactor_Mask mask) override;

 private:
  const bool enabled_;
  std::mutex mutex_;
  const std::unique_ptr<AreaRequests> area_;  // Guarded by mutex_.
};

}  // namespace tavok
