#pragma once
#include <ace/SOCK_Stream.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

#include "utility/net/SocketBase.h"

namespace tavok {

// One TCP connection, hence exactly one peer. The ids and the last-receive
// time are guarded by their own mutex, since the reactor thread writes them
// while other threads read.
//
// Sends never wait on the peer: what the socket does not take at once joins
// the connection's output queue, in order, and the reactor writes it out
// when the socket is writable (handle_output). A queue that would grow past
// its limit means the peer does not read: the queue is dropped, one line is
// logged, the socket is shut down and the reactor thread closes the
// connection at its next input (see sendQueueOverflowed).
class StreamEndPointBase : public SocketBase {
 public:
  // The output queue's limit when none is given, in bytes.
  static constexpr std::size_t kDefaultSendQueueLimit = 65536;

  // timeoutMs: the time limit of a receive. sendQueueLimit: the most bytes
  // the output queue holds.
  explicit StreamEndPointBase(int timeoutMs, std::size_t sendQueueLimit = kDefaultSendQueueLimit);
  ~StreamEndPointBase() override;

  // The handle the reactor knows, from registerRead until the close. Any
  // thread.
  ACE_HANDLE get_handle() const override;
  int handle_input(ACE_HANDLE handle) override;                             // Reactor thread only.
  int handle_timeout(const ACE_Time_Value& now, const void* act) override;  // Reactor thread only.
  // Writes out the output queue; stops watching for writability once it is
  // empty. Reactor thread only.
  int handle_output(ACE_HANDLE handle) override;
  // Publishes the accepted socket's handle and registers for input. The
  // accepting thread, before the endpoint is shared.
  int registerRead() override;
  // Closes the connection once: unregisters from the reactor, closes the
  // socket, removes its key from the registry and drops its own reference.
  // Any thread.
  int handle_close(ACE_HANDLE handle, ACE_Reactor_Mask mask) override;

  // Sends at once what the socket takes and queues the rest; the whole
  // length, or -1 when the connection is closed, broken or past its limit.
  // With a send batch open on the calling thread, the bytes wait in the
  // queue for the batch's close. Any thread.
  int send(const void* data, std::size_t length, const ACE_INET_Addr* to) override;
  // Sends what the queue holds unless the reactor already drains it; watches
  // for writability when the socket does not take it all. Any thread.
  void sendHeldBack() override;
  // Reactor thread only.
  ssize_t recvAll(void* buffer, std::size_t length, const ACE_Time_Value* timeout,
                  std::size_t* transferred) override;
  // Reactor thread only.
  ssize_t recv(void* buffer, std::size_t length, const ACE_Time_Value* timeout) override;
  ACE_Time_Value getLastTime(const std::string& remote) override;  // Any thread.
  void touch(const std::string& remote) override;                  // Any thread.
  bool hasRemote(const std::string& remote) override;              // Any thread.
  bool hasGlobalId(const std::string& globalId) override;          // Any thread.
  // Any thread.
  void setIds(const std::string& remote, const std::string& globalId,
              const std::string& shortId) override;
  void closeRemote(const std::string& remote) override;  // Any thread.
  std::string list() override;                           // Any thread.
  void dump(std::ostream& out) override;                 // Any thread.

  // The peer's address text, its managedKey. Set once by the acceptor on
  // the reactor thread before the endpoint enters the registry, read-only
  // afterwards. Reactor thread only.
  void setRemote(const std::string& remote) { remote_ = remote; }
  const std::string& remote() const { return remote_; }  // Any thread.
  std::string globalId() const;                          // Any thread.
  std::string shortId() const;                           // Any thread.

  // The socket the acceptor accepts into. Reactor thread only.
  ACE_SOCK_Stream& stream() { return stream_; }

  // True once the output queue passed its limit: the connection is to be
  // closed, and its input handler returns -1 on its next call. Any thread.
  bool sendQueueOverflowed() const { return overflowed_.load(); }
  std::size_t queuedOutputBytes() const;  // Any thread.

 private:
  // Writes from the queue until it is empty or the socket is full; false on
  // a send error. The caller holds sendMutex_.
  bool flushLocked();
  // Watches (or stops watching) the socket for writability. Starting is
  // asked for without sendMutex_ held (the select reactor's thread holds
  // its token while it waits for sendMutex_); stopping comes from the
  // reactor thread, which holds sendMutex_ and may take its own token.
  void watchOutput(bool on);

  std::string remote_;  // Any thread, once setRemote has run.
  mutable std::mutex idsMutex_;
  ACE_Time_Value lastTime_;  // Guarded by idsMutex_.
  std::string globalId_;     // Guarded by idsMutex_.
  std::string shortId_;      // Guarded by idsMutex_.
  const std::size_t sendQueueLimit_;
  mutable std::mutex sendMutex_;  // one send at a time; close waits for it
  std::string output_;            // bytes not yet sent, in order. Guarded by sendMutex_.
  bool watchingOutput_ = false;  // writability is or is about to be watched. Guarded by sendMutex_.
  bool heldBack_ = false;        // the queue waits for a send batch. Guarded by sendMutex_.
  std::atomic<bool> overflowed_{false};
  // The socket's handle as get_handle gives it: set by registerRead and
  // cleared by the close before the socket is closed, so the handle number
  // is never asked about once it may belong to another connection.
  std::atomic<ACE_HANDLE> handle_{ACE_INVALID_HANDLE};
  // Receives on the reactor thread; sends and the close are guarded by
  // sendMutex_.
  ACE_SOCK_Stream stream_;
};

}  // namespace tavok
