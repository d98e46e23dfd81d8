#pragma once
#include <ace/SOCK_Dgram.h>

#include <chrono>
#include <cstddef>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "utility/net/SocketBase.h"

namespace tavok {

// One UDP socket serving many peers; it keeps the ids and the last-receive
// time of each peer, and the order in which they were last heard. The peer
// table is guarded by one mutex: the reactor thread writes it while the
// maintenance thread, host commands and the registry read it. The datagram
// being framed belongs to the reactor thread alone.
//
// The table holds at most peerLimit peers: anyone can send from ever new
// source ports, so a new peer that finds it full drops the peers silent
// longest (makeRoomFor).
class DgramEndPointBase : public SocketBase {
 public:
  static constexpr int kDatagramSize = 2048;
  static constexpr std::size_t kNoPeerLimit = std::numeric_limits<std::size_t>::max();

  // Opens the socket on the local address (IPv4, no address reuse, so a
  // port already taken fails). A failed open leaves no handle.
  explicit DgramEndPointBase(const ACE_INET_Addr& local, std::size_t peerLimit = kNoPeerLimit);
  ~DgramEndPointBase() override;

  ACE_HANDLE get_handle() const override;                                   // Any thread.
  int handle_input(ACE_HANDLE handle) override;                             // Reactor thread only.
  int handle_timeout(const ACE_Time_Value& now, const void* act) override;  // Reactor thread only.
  // Closes the socket and drops the endpoint's own reference, once. Any
  // thread.
  int handle_close(ACE_HANDLE handle, ACE_Reactor_Mask mask) override;

  // With `to` null: one datagram to every known peer (kept, but no road of
  // the service uses it). Otherwise one datagram to `to`. Any thread.
  int send(const void* data, std::size_t length, const ACE_INET_Addr* to) override;
  // Reactor thread only.
  ssize_t recvAll(void* buffer, std::size_t length, const ACE_Time_Value* timeout,
                  std::size_t* transferred) override;
  // Hands out the stored datagram; 0 once it is exhausted. Reactor thread
  // only.
  ssize_t recv(void* buffer, std::size_t length, const ACE_Time_Value* timeout) override;
  // A peer not yet seen is entered with now (not as a known peer). Any
  // thread.
  ACE_Time_Value getLastTime(const std::string& remote) override;
  void touch(const std::string& remote) override;          // Any thread.
  bool hasRemote(const std::string& remote) override;      // Any thread.
  bool hasGlobalId(const std::string& globalId) override;  // Any thread.
  // Any thread.
  void setIds(const std::string& remote, const std::string& globalId,
              const std::string& shortId) override;
  // Forgets the peer's ids; its last-receive time stays. Any thread.
  void closeRemote(const std::string& remote) override;
  std::string list() override;            // Any thread.
  void dump(std::ostream& out) override;  // Any thread.
  // The endpoint's line and that peer's lines (none when it is not known).
  // Any thread.
  void dumpPeer(std::ostream& out, const std::string& remote) override;

  // Stores one received datagram (at most kDatagramSize bytes) for recv.
  // Reactor thread only.
  void setDatagram(const uint8_t* bytes, int n);
  // The globalId held for a peer, "" when the peer is not known. Any thread.
  std::string globalIdOf(const std::string& remote) const;

  // Before a new peer is entered: when the table is full, drops the peers
  // silent longest from it and from the registry, with one log line per
  // burst of drops. Nothing for a peer the table holds. Reactor thread
  // only.
  void makeRoomFor(const std::string& remote);
  // Drops peers silent longest until the table has room for the peer (none
  // when it holds the peer already); their texts, longest silent first.
  // Any thread.
  std::vector<std::string> dropLongestSilentFor(const std::string& remote);
  std::size_t peerCount() const;  // Any thread.
  // For receiving; sends go through send. Reactor thread only.
  ACE_SOCK_Dgram& socket() { return socket_; }
  const std::string& localText() const { return localText_; }  // Any thread.

 private:
  // One peer: its ids while it is known (listed, found by hasRemote), its
  // last-receive time once it has one, and its place in silenceOrder_.
  struct Peer {
    std::string globalId;
    std::string shortId;
    bool known = false;
    bool timed = false;
    ACE_Time_Value lastTime;
    std::list<std::string>::iterator place;
  };
  using PeerTable = std::map<std::string, Peer>;

  // The peer's entry, entered at the end of the silence order when new.
  // The caller holds mapsMutex_.
  Peer& peerLocked(const std::string& remote);
  // The peer's time, set to now when it has none. The caller holds mapsMutex_.
  const ACE_Time_Value& timeLocked(Peer& peer);
  // One peer's lines of the dump. The caller holds mapsMutex_.
  void dumpPeerLocked(std::ostream& out, const std::string& remote, Peer& peer);

  uint8_t datagram_[kDatagramSize];  // Reactor thread only.
  int datagramLength_ = 0;           // Reactor thread only.
  int readPos_ = 0;                  // Reactor thread only.
  const std::size_t peerLimit_;
  mutable std::mutex mapsMutex_;
  PeerTable peers_;                      // Guarded by mapsMutex_.
  std::list<std::string> silenceOrder_;  // Longest silent first. Guarded by mapsMutex_.
  // When the last peer was dropped for room, for the one line per burst.
  // Reactor thread only.
  std::chrono::steady_clock::time_point lastDrop_{};
  bool hasDropped_ = false;
  const std::string localText_;  // Any thread.
  std::mutex socketMutex_;
  // Receives on the reactor thread; sends and the close are guarded by
  // socketMutex_.
  ACE_SOCK_Dgram socket_;
};

}  // namespace tavok
