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

namespace tavok {

// The common base of every controller endpoint: the receive buffer the
// framing works on, the queue of controller answers a waiting
// administration command takes, the request state, and the endpoint's
// reference count.
//
// Lifetime: an endpoint is born holding one reference, its own, which its
// close drops. The registry, lookups (EndpointRef) and a waiting command
// hold further references, so the object is deleted only when the last
// holder lets go, and a close runs exactly once whoever starts it.
class SocketBase : public ACE_Event_Handler {
 public:
  static constexpr int kRecvBufferSize = 10240;

  explicit SocketBase(bool isUdp);
  ~SocketBase() override;
  SocketBase(const SocketBase&) = delete;
  SocketBase& operator=(const SocketBase&) = delete;

  // Reactor operations; the base refuses them all.
  ACE_HANDLE get_handle() const override;
  int handle_input(ACE_HANDLE handle) override;
  int handle_timeout(const ACE_Time_Value& now, const void* act) override;
  int handle_close(ACE_HANDLE handle, ACE_Reactor_Mask mask) override;

  // The endpoint's own operations, the same for TCP connections and UDP
  // peers; a peer is addressed by its address text.
  virtual int send(const void* data, std::size_t length, const ACE_INET_Addr* to);
  virtual ssize_t recvAll(void* buffer, std::size_t length, const ACE_Time_Value* timeout,
                          std::size_t* transferred);
  virtual ssize_t recv(void* buffer, std::size_t length, const ACE_Time_Value* timeout);
  virtual ACE_Time_Value getLastTime(const std::string& remote);
  virtual void touch(const std::string& remote);
  virtual void afterMessage(const ACE_INET_Addr* peer);
  virtual bool hasRemote(const std::string& remote);
  virtual bool hasGlobalId(const std::string& globalId);
  virtual void setIds(const std::string& remote, const std::string& globalId,
                      const std::string& shortId);
  virtual void closeRemote(const std::string& remote);
  virtual std::string list();
  virtual void dump(std::ostream& out);

  // Request state: 0 idle, 1 an administration command waits for an answer.
  int setState(int state);
  bool isAwaitingReply() const;
  int state() const { return state_.load(); }
  // A waiting command enters (state 1) and leaves; the state returns to 0
  // when the last waiter has left. The first to enter and the last to leave
  // drop the queued answers, so answers another waiter expects are never
  // dropped and nothing queues while nobody waits.
  void beginAwaitReply();
  void endAwaitReply();

  // The answer queue; the queue owns its items until popData hands one out.
  void pushData(std::unique_ptr<DataItem> item);
  std::unique_ptr<DataItem> popData();
  void clearData();
  std::size_t queuedCount() const;

  // Registers for input with the endpoint's reactor.
  int registerRead();

  // Receive buffer (reactor thread only).
  void clearBuffer();
  void appendBuffer(const uint8_t* bytes, int n);  // caller keeps n within the free space
  void consumeBuffer(int n);                       // nothing when n > recvLength

  void addRef() noexcept;
  void release() noexcept;
  int refCount() const noexcept { return refs_.load(); }

  const bool isUdp;
  ACE_Time_Value endpointTimeout;
  uint8_t recvBuffer[kRecvBufferSize];
  int recvLength = 0;
  int emptyReadCount = 0;

 protected:
  // True for the one caller that starts the close; every later or nested
  // close finds it taken.
  bool beginClose() noexcept { return !closing_.exchange(true); }
  bool isClosing() const noexcept { return closing_.load(); }

 private:
  std::atomic<int> refs_{1};
  std::atomic<bool> closing_{false};
  std::atomic<int> state_{0};
  int waiters_ = 0;  // under queueMutex_
  mutable std::mutex queueMutex_;
  std::deque<std::unique_ptr<DataItem>> answerQueue_;
};

// "%Y-%m-%d %H:%M:%S" local time of a time value, as list and dump print it.
std::string endpointTimeText(const ACE_Time_Value& time);

}  // namespace tavok
