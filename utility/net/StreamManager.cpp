#include "utility/net/StreamManager.h"

#include <set>

#include "utility/net/InetAddressText.h"
#include "utility/base/RunLog.h"

namespace tavok {

StreamManager* StreamManager::instance() {
  static StreamManager registry;  // created on first use, kept until unload
  return &registry;
}

StreamManager::~StreamManager() { clear(); }

void StreamManager::add(const std::string& key, SocketBase* endpoint) {
  writeLogLine("来自 %s 的设备已经连接\n", key.c_str());
  EndpointRef evicted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.count(key) != 0) {
      writeLogLine("警告：来自相同的源地址的连接已经存在，断开现有连接\n");
      evicted = takeLocked(key);
    }
    entries_[key] = EndpointRef(endpoint);
    ACE_INET_Addr peer;
    if (endpoint != nullptr && addressFromText(key, peer)) {
      const uint8_t greeting = 0xCA;
      endpoint->send(&greeting, 1, &peer);
    }
  }
  closeTaken(key, evicted);
}

EndpointRef StreamManager::takeLocked(const std::string& key, const SocketBase* only) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return EndpointRef();
  if (only != nullptr && it->second.get() != only) return EndpointRef();
  writeLogLine("来自 %s 的设备已经断开\n", key.c_str());
  EndpointRef endpoint = std::move(it->second);
  entries_.erase(it);
  return endpoint;
}

void StreamManager::closeTaken(const std::string& key, EndpointRef& endpoint) {
  if (endpoint) endpoint->closeRemote(key);
  endpoint.reset();
}

void StreamManager::remove(const std::string& key) { remove(key, nullptr); }

void StreamManager::remove(const std::string& key, const SocketBase* endpoint) {
  EndpointRef taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    taken = takeLocked(key, endpoint);
  }
  closeTaken(key, taken);
}

void StreamManager::removeIfPresent(const std::string& key) { remove(key); }

EndpointRef StreamManager::findByAddress(const ACE_INET_Addr& address) {
  std::string text = addressText(address);
  std::lock_guard<std::mutex> lock(mutex_);
  auto direct = entries_.find(text);
  if (direct != entries_.end() && direct->second && direct->second->hasRemote(text))
    return direct->second;
  for (const auto& [key, endpoint] : entries_)
    if (endpoint && endpoint->hasRemote(text)) return endpoint;
  return EndpointRef();
}

void StreamManager::setIds(SocketBase* endpoint, const std::string& remote,
                           const std::string& globalId, const std::string& shortId) {
  if (endpoint == nullptr) return;
  endpoint->setIds(remote, globalId, shortId);
  std::vector<std::string> others;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, other] : entries_)
      if (other && other.get() != endpoint && other->hasGlobalId(globalId)) others.push_back(key);
  }
  for (const std::string& key : others) removeIfPresent(key);
}

std::string StreamManager::list() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::set<SocketBase*> listed;
  std::string out;
  for (const auto& [key, endpoint] : entries_)
    if (endpoint && listed.insert(endpoint.get()).second) out += endpoint->list();
  return out;
}

void StreamManager::dump(std::ostream& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  out << "当前连接总数=" << entries_.size() << "，详细信息：" << "\n";
  for (const auto& [key, endpoint] : entries_) {
    out << "managedKey=" << key << ",";
    if (endpoint) endpoint->dump(out);
  }
  out << "\n\n";
}

std::vector<StreamManager::Entry> StreamManager::snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<Entry>(entries_.begin(), entries_.end());
}

void StreamManager::clear() {
  std::map<std::string, EndpointRef> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(entries_);
  }
}

void StreamManager::removeAll() {
  std::map<std::string, EndpointRef> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    taken.swap(entries_);
  }
  for (auto& [key, endpoint] : taken)
    if (endpoint && !endpoint->isUdp) endpoint->closeRemote(key);
}

}  // namespace tavok
