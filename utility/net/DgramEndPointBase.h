#pragma once
#include <ace/SOCK_Dgram.h>

#include <map>
#include <mutex>
#include <string>

#include "utility/net/SocketBase.h"

namespace tavok {

// One UDP socket serving many peers; it keeps the ids and the last-receive
// time of each peer. The peer maps are guarded by one mutex: the reactor
// thread writes them while the maintenance thread, host commands and the
// registry read them.
class DgramEndPointBase : public SocketBase {
 public:
  static constexpr int kDatagramSize = 2048;

  // Opens the socket on the local address (IPv4, no address reuse, so a
  // port already taken fails). A failed open leaves no handle.
  explicit DgramEndPointBase(const ACE_INET_Addr& local);
  ~DgramEndPointBase() override;

  ACE_HANDLE get_handle() const override;
  int handle_input(ACE_HANDLE handle) override;
  int handle_timeout(const ACE_Time_Value& now, const void* act) override;
  // Closes the socket and drops the endpoint's own reference, once.
  int handle_close(ACE_HANDLE handle, ACE_Reactor_Mask mask) override;

  // With `to` null: one datagram to every known peer (kept, but no road of
  // the service uses it). Otherwise one datagram to `to`.
  int send(const void* data, std::size_t length, const ACE_INET_Addr* to) override;
  ssize_t recvAll(void* buffer, std::size_t length, const ACE_Time_Value* timeout,
                  std::size_t* transferred) override;
  // Hands out the stored datagram; 0 once it is exhausted.
  ssize_t recv(void* buffer, std::size_t length, const ACE_Time_Value* timeout) override;
  // A peer not yet seen is entered with now (not as a known peer).
  ACE_Time_Value getLastTime(const std::string& remote) override;
  void touch(const std::string& remote) override;
  bool hasRemote(const std::string& remote) override;
  bool hasGlobalId(const std::string& globalId) override;
  void setIds(const std::string& remote, const std::string& globalId,
              const std::string& shortId) override;
  // Forgets the peer's ids; its last-receive time stays.
  void closeRemote(const std::string& remote) override;
  std::string list() override;
  void dump(std::ostream& out) override;

  // Stores one received datagram (at most kDatagramSize bytes) for recv.
  void setDatagram(const uint8_t* bytes, int n);
  // The globalId held for a peer, "" when the peer is not known.
  std::string globalIdOf(const std::string& remote) const;
  ACE_SOCK_Dgram& socket() { return socket_; }
  const std::string& localText() const { return localText_; }

 private:
  uint8_t datagram_[kDatagramSize];
  int datagramLength_ = 0;
  int readPos_ = 0;
  mutable std::mutex mapsMutex_;
  std::map<std::string, std::string> globalIdMap_;
  std::map<std::string, std::string> shortIdMap_;
  std::map<std::string, ACE_Time_Value> lastTimeMap_;
  std::string localText_;
  std::mutex socketMutex_;  // sends against the close
  ACE_SOCK_Dgram socket_;
};

}  // namespace tavok
