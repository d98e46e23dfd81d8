#pragma once
#include <ace/Event_Handler.h>
#include <ace/INET_Addr.h>
#include <ace/Time_Value.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "utility/net/DataItem.h"
#include "utility/net/ReceiveBuffer.h"

namespace tavok {

// The common base of every controller endpoint: the receive buffer the
// framing works on (its ReceiveBuffer base, reactor thread only), the queue
// of controller answers a waiting administration command takes, the request
// state, and the endpoint's reference count.
//
// Lifetime: an endpoint is born holding one reference, its own, which its
// close drops. The registry, lookups (EndpointRef) and a waiting command
// hold further references, so the object is deleted only when the last
// holder lets go, and a close runs exactly once whoever starts it.
//
// Threads: the reactor thread receives; host commands, the message workers
// and the registry send, look up, queue and close from their own threads.
// Each declaration below says which.
class SocketBase : public ACE_Event_Handler, public ReceiveBuffer {
 public:
  // timeout: the time limit of the endpoint's receives (zero: none); sends
  // never wait.
  explicit SocketBase(bool isUdp, const ACE_Time_Value& timeout = ACE_Time_Value::zero);
  ~SocketBase() override;
  SocketBase(const SocketBase&) = delete;
  SocketBase& operator=(const SocketBase&) = delete;

  // Reactor operations; the base refuses them all.
  ACE_HANDLE get_handle() const override;                                   // Any thread.
  int handle_input(ACE_HANDLE handle) override;                             // Reactor thread only.
  int handle_timeout(const ACE_Time_Value& now, const void* act) override;  // Reactor thread only.
  // The reactor closes an endpoint, and so does closeRemote. Any thread.
  int handle_close(ACE_HANDLE handle, ACE_Reactor_Mask mask) override;

  // The endpoint's own operations, the same for TCP connections and UDP
  // peers; a peer is addressed by its address text.
  // Any thread.
  virtual int send(const void* data, std::size_t length, const ACE_INET_Addr* to);
  // Sends what a send batch (SendBatch) held back; nothing by default. The
  // thread that closes the batch.
  virtual void sendHeldBack() {}
  // Reactor thread only.
  virtual ssize_t recvAll(void* buffer, std::size_t length, const ACE_Time_Value* timeout,
                          std::size_t* transferred);
  // Reactor thread only.
  virtual ssize_t recv(void* buffer, std::size_t length, const ACE_Time_Value* timeout);
  virtual ACE_Time_Value getLastTime(const std::string& remote);  // Any thread.
  virtual void touch(const std::string& remote);                  // Any thread.
  // After each message the framing hands on. Reactor thread only.
  virtual void afterMessage(const ACE_INET_Addr* peer);
  virtual bool hasRemote(const std::string& remote);      // Any thread.
  virtual bool hasGlobalId(const std::string& globalId);  // Any thread.
  // Any thread.
  virtual void setIds(const std::string& remote, const std::string& globalId,
                      const std::string& shortId);
  virtual void closeRemote(const std::string& remote);  // Any thread.
  virtual std::string list();                           // Any thread.
  virtual void dump(std::ostream& out);                 // Any thread.
  // What dump writes for the one peer `remote` of this endpoint: a TCP
  // endpoint serves one peer (dump), the datagram endpoint lists that peer
  // alone. Any thread.
  virtual void dumpPeer(std::ostream& out, const std::string& remote);

  // Request state: 0 idle, 1 an administration command waits for an answer.
  int setState(int state);                     // Any thread.
  bool isAwaitingReply() const;                // Any thread.
  int state() const { return state_.load(); }  // Any thread.
  // A waiting command enters (state 1) and leaves; the state returns to 0
  // when the last waiter has left. The first to enter and the last to leave
  // drop the queued answers, so answers another waiter expects are never
  // dropped and nothing queues while nobody waits.
  void beginAwaitReply();  // Any thread.
  void endAwaitReply();    // Any thread.

  // The answer queue; the queue owns its items until popData hands one out.
  void pushData(std::unique_ptr<DataItem> item);  // Any thread.
  std::unique_ptr<DataItem> popData();            // Any thread.
  void clearData();                               // Any thread.
  std::size_t queuedCount() const;                // Any thread.

  // Registers for input with the endpoint's reactor. Any thread.
  virtual int registerRead();

  void addRef() noexcept;                                 // Any thread.
  void release() noexcept;                                // Any thread.
  int refCount() const noexcept { return refs_.load(); }  // Any thread.

  const bool isUdp;                      // Any thread.
  const ACE_Time_Value endpointTimeout;  // Any thread.
  // Empty reads in a row, counted by the receive step. Reactor thread only.
  int emptyReadCount = 0;

 protected:
  // True for the one caller that starts the close; every later or nested
  // close finds it taken. Any thread.
  bool beginClose() noexcept { return !closing_.exchange(true); }
  bool isClosing() const noexcept { return closing_.load(); }  // Any thread.

 private:
  std::atomic<int> refs_{1};
  std::atomic<bool> closing_{false};
  std::atomic<int> state_{0};
  mutable std::mutex queueMutex_;
  int waiters_ = 0;                                    // Guarded by queueMutex_.
  std::deque<std::unique_ptr<DataItem>> answerQueue_;  // Guarded by queueMutex_.
};

// "%Y-%m-%d %H:%M:%S" local time of a time value, as list and dump print it.
std::string endpointTimeText(const ACE_Time_Value& time);

}  // namespace tavok
