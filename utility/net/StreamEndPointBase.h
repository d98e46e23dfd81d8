#pragma once
#include <ace/SOCK_Stream.h>

#include <mutex>
#include <string>

#include "utility/net/SocketBase.h"

namespace tavok {

// One TCP connection, hence exactly one peer. Sends are serialised on the
// connection; the ids and the last-receive time are guarded by their own
// mutex, since the reactor thread writes them while other threads read.
class StreamEndPointBase : public SocketBase {
 public:
  // timeoutMs: the time limit of every send and receive.
  explicit StreamEndPointBase(int timeoutMs);
  ~StreamEndPointBase() override;

  ACE_HANDLE get_handle() const override;        // Any thread.
  int handle_input(ACE_HANDLE handle) override;  // Reactor thread only.
  int handle_timeout(const ACE_Time_Value& now, const void* act) override;  // Reactor thread only.
  // Closes the connection once: unregisters from the reactor, closes the
  // socket, removes its key from the registry and drops its own reference.
  // Any thread.
  int handle_close(ACE_HANDLE handle, ACE_Reactor_Mask mask) override;

  // Any thread.
  int send(const void* data, std::size_t length, const ACE_INET_Addr* to) override;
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
  std::string globalId() const;                           // Any thread.
  std::string shortId() const;                            // Any thread.

  // The socket the acceptor accepts into. Reactor thread only.
  ACE_SOCK_Stream& stream() { return stream_; }

 private:
  std::string remote_;  // Any thread, once setRemote has run.
  mutable std::mutex idsMutex_;
  ACE_Time_Value lastTime_;  // Guarded by idsMutex_.
  std::string globalId_;     // Guarded by idsMutex_.
  std::string shortId_;      // Guarded by idsMutex_.
  std::mutex sendMutex_;     // one send at a time; close waits for it
  // Receives on the reactor thread; sends and the close are guarded by
  // sendMutex_.
  ACE_SOCK_Stream stream_;
};

}  // namespace tavok
