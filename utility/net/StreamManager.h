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
//
// Each entry holds a reference on its endpoint. Closing an endpoint calls
// into the reactor and back into the registry, so a removal erases the
// entry under the lock and closes the endpoint only after the lock is
// released: no thread ever waits on the reactor while it holds the registry
// lock, and nothing takes the lock twice (it is a plain mutex). Under the
// lock only the endpoints' own mutexes and the run log are taken, in that
// order: registry, then endpoint mutexes, then the run log.
//
// Every operation: Any thread.
class StreamManager {
 public:
  using Entry = std::pair<std::string, EndpointRef>;

  static StreamManager* instance();
  virtual ~StreamManager();

  // Registers a new peer (evicting an older connection under the same key)
  // and greets it with the byte 0xCA.
  void add(const std::string& key, SocketBase* endpoint);
  // Erases the entry and closes the peer's connection (a TCP endpoint closes
  // itself, the datagram endpoint forgets the peer's ids). Unknown key:
  // nothing, not even a log line.
  void remove(const std::string& key);
  // The same, only while the key still belongs to that endpoint (an
  // endpoint's own close must not drop a newer connection under its key).
  void remove(const std::string& key, const SocketBase* endpoint);
  void removeIfPresent(const std::string& key);
  // The endpoint serving the address, or null; the reference keeps it alive
  // for a send after the lock is released.
  EndpointRef findByAddress(const ACE_INET_Addr& address);
  // Records a controller's ids on its endpoint and drops every other
  // connection that claims the same device id.
  void setIds(SocketBase* endpoint, const std::string& remote, const std::string& globalId,
              const std::string& shortId);
  std::string list();
  void dump(std::ostream& out);
  // A copy of every entry in key order, each endpoint referenced.
  std::vector<Entry> snapshot();
  // Erases every entry without closing anything.
  void clear();
  // For the service stop: erases every entry; TCP connections are closed,
  // UDP peers are only forgotten (the datagram endpoint is closed by the
  // stop itself, after this).
  void removeAll();

 protected:
  StreamManager() = default;

 private:
  // Erases the entry and hands its reference to the caller, who closes the
  // endpoint after releasing mutex_. The caller holds mutex_.
  EndpointRef takeLocked(const std::string& key, const SocketBase* only = nullptr);
  // Closes a taken endpoint. Not under mutex_.
  static void closeTaken(const std::string& key, EndpointRef& endpoint);

  std::mutex mutex_;
  std::map<std::string, EndpointRef> entries_;  // Guarded by mutex_.
};

}  // namespace tavok
