#include "utility/net/StreamManager.h"

#include <set>

#include "utility/log/RunLog.h"
#include "utility/net/InetAddressText.h"

namespace tavok {

namespace {

using Entries = std::map<std::string, EndpointRef>;

// The endpoint of the entries that serves the address text: the key's own
// entry first, then a walk in key order asking each endpoint (each one
// once: the datagram endpoint stands behind all of its peers' keys).
EndpointRef findIn(const Entries& entries, const std::string& text) {
  // The fast path still asks hasRemote, so an entry whose endpoint no longer serves that address
  // is not returned on the strength of its key.
  auto direct = entries.find(text);
  if (direct != entries.end() && direct->second && direct->second->hasRemote(text))
    return direct->second;
  // Remembering just the previous endpoint is enough where entries sharing an endpoint are
  // neighbours, as with a single datagram endpoint behind all its keys.
  const SocketBase* asked = nullptr;
  for (const auto& [key, endpoint] : entries) {
    if (!endpoint || endpoint.get() == asked) continue;
    asked = endpoint.get();
    if (endpoint->hasRemote(text)) return endpoint;
  }
  return EndpointRef();
}

}  // namespace

StreamManager* StreamManager::instance() {
  // Initialization of a local static is thread-safe, so first calls from several threads get the
  // same registry.
  static StreamManager registry;  // created on first use, kept until unload
  return &registry;
}

StreamManager::~StreamManager() { clear(); }

StreamManager::Entries& StreamManager::entriesFor(const SocketBase& endpoint) {
  return endpoint.isUdp ? datagramPeers_ : connections_;
}

void StreamManager::add(const std::string& key, SocketBase* endpoint) {
  writeLogLine("来自 %s 的设备已经连接\n", key.c_str());
  if (endpoint == nullptr) return;
  EndpointRef evicted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Entries& entries = entriesFor(*endpoint);
    if (entries.count(key) != 0) {
      writeLogLine("警告：来自相同的源地址的连接已经存在，断开现有连接\n");
      // Only taken out here; closing it now would re-enter the registry while mutex_ is held.
      evicted = takeLocked(entries, key);
    }
    entries[key] = EndpointRef(endpoint);
    ACE_INET_Addr peer;
    // A key that does not parse as an address is registered all the same, just without a greeting.
    if (addressFromText(key, peer)) {
      const uint8_t greeting = 0xCA;
      endpoint->send(&greeting, 1, &peer);
    }
  }
  // The new entry is already in place when the old endpoint closes. That endpoint's own
  // remove(key, this) then finds a different pointer under the key and leaves the newcomer alone.
  closeTaken(key, evicted);
}

// With only given, an entry that belongs to another endpoint stays and the result is empty, just
// as for an unknown key.
EndpointRef StreamManager::takeLocked(Entries& entries, const std::string& key,
                                      const SocketBase* only) {
  auto it = entries.find(key);
  if (it == entries.end()) return EndpointRef();
  if (only != nullptr && it->second.get() != only) return EndpointRef();
  writeLogLine("来自 %s 的设备已经断开\n", key.c_str());
  // The reference is moved out before the erase, so the endpoint cannot be destroyed while mutex_
  // is held.
  EndpointRef endpoint = std::move(it->second);
  entries.erase(it);
  return endpoint;
}

// Accepts an empty reference, so callers need not check whether takeLocked found anything.
void StreamManager::closeTaken(const std::string& key, EndpointRef& endpoint) {
  if (endpoint) endpoint->closeRemote(key);
  endpoint.reset();
}

void StreamManager::remove(const std::string& key) {
  EndpointRef connection, datagramPeer;
  {
    // Both kinds are taken under one lock, so no other thread sees the key half removed.
    std::lock_guard<std::mutex> lock(mutex_);
    connection = takeLocked(connections_, key);
    datagramPeer = takeLocked(datagramPeers_, key);
  }
  closeTaken(key, connection);
  closeTaken(key, datagramPeer);
}

void StreamManager::remove(const std::string& key, const SocketBase* endpoint) {
  // Without an endpoint there is no kind to choose and no owner to check, so both entries of the
  // key go.
  if (endpoint == nullptr) {
    remove(key);
    return;
  }
  EndpointRef taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // entriesFor reads the endpoint, so the caller must still hold a reference; handle_close does,
    // as it calls release only afterwards.
    taken = takeLocked(entriesFor(*endpoint), key, endpoint);
  }
  closeTaken(key, taken);
}

void StreamManager::removeIfPresent(const std::string& key) { remove(key); }

void StreamManager::forgetDatagramPeers(const std::vector<std::string>& keys,
                                        const SocketBase* endpoint) {
  std::vector<EndpointRef> dropped;  // released after the lock
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& key : keys) {
    auto it = datagramPeers_.find(key);
    // A key that has since passed to another endpoint is left alone.
    if (it == datagramPeers_.end() || it->second.get() != endpoint) continue;
    dropped.push_back(std::move(it->second));
    datagramPeers_.erase(it);
  }
}

EndpointRef StreamManager::findByAddress(const ACE_INET_Addr& address) {
  const std::string text = addressText(address);
  // Both searches run under one lock, so the preference for TCP is decided on a single state of
  // the registry.
  std::lock_guard<std::mutex> lock(mutex_);
  EndpointRef found = findIn(connections_, text);
  return found ? found : findIn(datagramPeers_, text);
}

EndpointRef StreamManager::findDatagramPeer(const ACE_INET_Addr& address) {
  const std::string text = addressText(address);
  std::lock_guard<std::mutex> lock(mutex_);
  return findIn(datagramPeers_, text);
}

void StreamManager::setIds(SocketBase* endpoint, const std::string& remote,
                           const std::string& globalId, const std::string& shortId) {
  if (endpoint == nullptr) return;
  endpoint->setIds(remote, globalId, shortId);
  // Copies, not pointers: they keep key and endpoint valid after the lock is released.
  std::vector<Entry> others;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entries::value_type* entry : inKeyOrder()) {
      const EndpointRef& other = entry->second;
      if (other && other.get() != endpoint && other->hasGlobalId(globalId))
        others.push_back(*entry);
    }
  }
  // remove locks mutex_ itself, so it runs after the walk. Passing the endpoint spares a newer
  // connection that took the key in between.
  for (const auto& [key, other] : others) remove(key, other.get());
}

// Merges two sorted maps: connections A, C and datagram peers A, B come out as connection A,
// datagram A, B, C. The pointers lead into the maps, so they are good only while mutex_ stays
// held.
std::vector<const StreamManager::Entries::value_type*> StreamManager::inKeyOrder() const {
  std::vector<const Entries::value_type*> out;
  out.reserve(connections_.size() + datagramPeers_.size());
  auto c = connections_.begin();
  auto d = datagramPeers_.begin();
  while (c != connections_.end() || d != datagramPeers_.end()) {
    // The <= is what puts the connection first when both maps hold the same key.
    if (d == datagramPeers_.end() || (c != connections_.end() && c->first <= d->first))
      out.push_back(&*c++);
    else
      out.push_back(&*d++);
  }
  return out;
}

std::string StreamManager::list() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::set<SocketBase*> listed;
  std::string out;
  for (const Entries::value_type* entry : inKeyOrder()) {
    const EndpointRef& endpoint = entry->second;
    // insert reports true only the first time, so an endpoint behind many keys is listed once, at
    // its lowest key.
    if (endpoint && listed.insert(endpoint.get()).second) out += endpoint->list();
  }
  return out;
}

void StreamManager::dump(std::ostream& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  out << "当前连接总数=" << connections_.size() + datagramPeers_.size() << "，详细信息："
      << "\n";
  for (const Entries::value_type* entry : inKeyOrder())
    dumpEntry(out, entry->first, entry->second.get());
  out << "\n\n";
}

void StreamManager::dumpEntry(std::ostream& out, const std::string& key, SocketBase* endpoint) {
  out << "managedKey=" << key << ",";
  if (endpoint) endpoint->dumpPeer(out, key);
}

std::vector<StreamManager::Entry> StreamManager::snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Entry> out;
  for (const Entries::value_type* entry : inKeyOrder()) out.emplace_back(*entry);
  return out;
}

std::size_t StreamManager::connectionCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_.size();
}

std::size_t StreamManager::datagramPeerCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return datagramPeers_.size();
}

void StreamManager::clear() {
  // Declared before the lock guard and so destroyed after it: the references are dropped with
  // mutex_ already free.
  Entries connections, datagramPeers;
  std::lock_guard<std::mutex> lock(mutex_);
  connections.swap(connections_);
  datagramPeers.swap(datagramPeers_);
}

void StreamManager::removeAll() {
  Entries connections, datagramPeers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connections.swap(connections_);
    datagramPeers.swap(datagramPeers_);
  }
  // The maps are already empty, so the remove that each closing endpoint makes finds nothing and
  // returns.
  for (auto& [key, endpoint] : connections)
    if (endpoint && !endpoint->isUdp) endpoint->closeRemote(key);
}

}  // namespace tavok
