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

  ACE_HANDLE get_handle() const override;
  int handle_input(ACE_HANDLE handle) override;
  int handle_timeout(const ACE_Time_Value& now, const void* act) override;
  // Closes the connection once: unregisters from the reactor, closes the
  // socket, removes its key from the registry and drops its own reference.
  int handle_close(ACE_HANDLE handle, ACE_Reactor_Mask mask) override;

  int send(const void* data, std::size_t length, const ACE_INET_Addr* to) override;
  ssize_t recvAll(void* buffer, std::size_t length, const ACE_Time_Value* timeout,
                  std::size_t* transferred) override;
  ssize_t recv(void* buffer, std::size_t length, const ACE_Time_Value* timeout) override;
  ACE_Time_Value getLastTime(const std::string& remote) override;
  void touch(const std::string& remote) override;
  bool hasRemote(const std::string& remote) override;
  bool hasGlobalId(const std::string& globalId) override;
  void setIds(const std::string& remote, const std::string& globalId,
              const std::string& shortId) override;
  void closeRemote(const std::string& remote) override;
  std::string list() override;
  void dump(std::ostream& out) override;

  // The peer's address text, its managedKey. Set once by the acceptor
  // before the endpoint is registered; read-only afterwards.
  void setRemote(const std::string& remote) { remote_ = remote; }
  const std::string& remote() const { return remote_; }
  std::string globalId() const;
  std::string shortId() const;

  // The socket the acceptor accepts into.
  ACE_SOCK_Stream& stream() { return stream_; }

 private:
  std::string remote_;
  mutable std::mutex idsMutex_;  // globalId_, shortId_, lastTime_
  ACE_Time_Value lastTime_;
  std::string globalId_;
  std::string shortId_;
  std::mutex sendMutex_;  // one send at a time; close waits for it
  ACE_SOCK_Stream stream_;
};

}  // namespace tavok
