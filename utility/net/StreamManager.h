#pragma once
#include <ace/INET_Addr.h>

#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "utility/net/EndpointRef.h"

namespace tavok {

// The process-wide registry of live controller connections, keyed by the
// peer's address text "a.b.c.d:port" (managedKey): a TCP endpoint per
// connection, the one datagram endpoint for every UDP peer it has heard.
// TCP connections and datagram peers are registered apart: a datagram from
// a connected controller's address and port (anyone can forge one) never
// closes or replaces that connection, and both are listed. Walks go in key
// order, a connection before a datagram peer of the same key.
//
// Each entry holds a reference on its endpoint. Closing an endpoint calls
// into the reactor and back into the registry, so a removal erases the
// entry under the lock and closes the endpoint only after the lock is
// released: no thread ever waits on the reactor while it holds the registry
// lock, and nothing takes the lock twice (it is a plain mutex). Under the
// lock only the endpoints' own mutexes and the run log are taken, in that
// order: registry, then endpoint mutexes, then the run log. (The greeting
// is sent under the lock; on a fresh connection its byte always fits the
// socket, so it never waits for the reactor.)
//
// Every operation: Any thread.
class StreamManager {
 public:
  using Entry = std::pair<std::string, EndpointRef>;

  static StreamManager* instance();
  virtual ~StreamManager();

  // Registers a new peer (evicting an older one of the same kind, TCP or
  // datagram, under the same key) and greets it with the byte 0xCA.
  void add(const std::string& key, SocketBase* endpoint);
  // Erases the key's entries and closes the peer's connection (a TCP
  // endpoint closes itself, the datagram endpoint forgets the peer's ids).
  // Unknown key: nothing, not even a log line.
  void remove(const std::string& key);
  // The same for that endpoint's entry alone, only while the key still
  // belongs to it (an endpoint's own close must not drop a newer connection
  // under its key).
  void remove(const std::string& key, const SocketBase* endpoint);
  void removeIfPresent(const std::string& key);
  // Erases the datagram endpoint's entries of these peers, which it has
  // dropped already (the bound on datagram peers): no close, no log line.
  void forgetDatagramPeers(const std::vector<std::string>& keys, const SocketBase* endpoint);
  // The endpoint serving the address, a TCP connection before a datagram
  // peer, or null; the reference keeps it alive for a send after the lock
  // is released.
  EndpointRef findByAddress(const ACE_INET_Addr& address);
  // The datagram endpoint serving the address as a registered datagram
  // peer, or null.
  EndpointRef findDatagramPeer(const ACE_INET_Addr& address);
  // Records a controller's ids on its endpoint and drops every other
  // connection that claims the same device id.
  void setIds(SocketBase* endpoint, const std::string& remote, const std::string& globalId,
              const std::string& shortId);
  std::string list();
  // The count line, then per entry its key and its endpoint's lines for
  // that peer alone (dumpPeer), so every peer appears once; whole, under
  // the lock. The maintenance log writes a bounded form of it instead
  // (logRegistry in service/maintenance/MaintainThread.cpp).
  void dump(std::ostream& out);
  // One entry of the dump: "managedKey=<key>," and the endpoint's lines
  // for that peer alone. Any thread.
  static void dumpEntry(std::ostream& out, const std::string& key, SocketBase* endpoint);
  // A copy of every entry in key order, each endpoint referenced.
  std::vector<Entry> snapshot();
  // Registered TCP connections and datagram peers.
  std::size_t connectionCount();
  std::size_t datagramPeerCount();
  // Erases every entry without closing anything.
  void clear();
  // For the service stop: erases every entry; TCP connections are closed,
  // UDP peers are only forgotten (the datagram endpoint is closed by the
  // stop itself, after this).
  void removeAll();

 protected:
  StreamManager() = default;

 private:
  using Entries = std::map<std::string, EndpointRef>;

  // The entries of the endpoint's kind. The caller holds mutex_.
  Entries& entriesFor(const SocketBase& endpoint);
  // Erases the entry and hands its reference to the caller, who closes the
  // endpoint after releasing mutex_. The caller holds mutex_.
  static EndpointRef takeLocked(Entries& entries, const std::string& key,
                                const SocketBase* only = nullptr);
  // Closes a taken endpoint. Not under mutex_.
  static void closeTaken(const std::string& key, EndpointRef& endpoint);
  // Every entry in key order, a connection before a datagram peer of the
  // same key. The caller holds mutex_.
  std::vector<const Entries::value_type*> inKeyOrder() const;

  std::mutex mutex_;
  Entries connections_;    // TCP connections. Guarded by mutex_.
  Entries datagramPeers_;  // Guarded by mutex_.
};

}  // namespace tavok
