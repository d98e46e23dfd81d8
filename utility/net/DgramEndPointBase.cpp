#include "utility/net/DgramEndPointBase.h"

#include <ace/Log_Msg.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

#include "utility/net/InetAddressText.h"
#include "utility/base/RunLog.h"

namespace tavok {

DgramEndPointBase::DgramEndPointBase(const ACE_INET_Addr& local)
    : SocketBase(true), localText_(addressText(local)) {
  std::memset(datagram_, 0, sizeof datagram_);
  if (socket_.open(local, PF_INET, 0, 0) == 0) setCloseOnExec(socket_.get_handle());
}

DgramEndPointBase::~DgramEndPointBase() { clearData(); }

ACE_HANDLE DgramEndPointBase::get_handle() const { return socket_.get_handle(); }
int DgramEndPointBase::handle_input(ACE_HANDLE) { return 0; }

int DgramEndPointBase::handle_timeout(const ACE_Time_Value&, const void*) {
  ACE_DEBUG((LM_DEBUG, "(%P|%t) timed out for endpoint\n"));
  return 0;
}

int DgramEndPointBase::handle_close(ACE_HANDLE, ACE_Reactor_Mask) {
  if (!beginClose()) return 0;
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    socket_.close();
  }
  release();
  return 0;
}

int DgramEndPointBase::send(const void* data, std::size_t length, const ACE_INET_Addr* to) {
  if (to != nullptr) {
    writeLogLine("网络通信：发送数据 %s\n", addressText(*to).c_str());
    std::lock_guard<std::mutex> lock(socketMutex_);
    return int(socket_.send(data, length, *to, MSG_NOSIGNAL));
  }
  std::vector<std::string> peers;
  {
    std::lock_guard<std::mutex> lock(mapsMutex_);
    for (const auto& entry : globalIdMap_) peers.push_back(entry.first);
  }
  for (const std::string& peer : peers) {
    writeLogLine("网络通信：发送数据 %s\n", peer.c_str());
    ACE_INET_Addr address;
    if (!addressFromText(peer, address)) continue;
    std::lock_guard<std::mutex> lock(socketMutex_);
    socket_.send(data, length, address, MSG_NOSIGNAL);
  }
  return 0;
}

ssize_t DgramEndPointBase::recvAll(void* buffer, std::size_t length, const ACE_Time_Value* timeout,
                                   std::size_t* transferred) {
  ssize_t n = recv(buffer, length, timeout);
  if (transferred != nullptr) *transferred = n > 0 ? std::size_t(n) : 0;
  return n;
}

ssize_t DgramEndPointBase::recv(void* buffer, std::size_t length, const ACE_Time_Value*) {
  std::size_t left = std::size_t(datagramLength_ - readPos_);
  std::size_t n = length < left ? length : left;
  std::memcpy(buffer, datagram_ + readPos_, n);
  readPos_ += int(n);
  return ssize_t(n);
}

void DgramEndPointBase::setDatagram(const uint8_t* bytes, int n) {
  if (n < 0) n = 0;
  if (n > kDatagramSize) n = kDatagramSize;
  std::memcpy(datagram_, bytes, std::size_t(n));
  datagramLength_ = n;
  readPos_ = 0;
}

ACE_Time_Value DgramEndPointBase::getLastTime(const std::string& remote) {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  auto [it, inserted] = lastTimeMap_.try_emplace(remote, ACE_OS::gettimeofday());
  return it->second;
}

void DgramEndPointBase::touch(const std::string& remote) {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  lastTimeMap_[remote] = ACE_OS::gettimeofday();
}

bool DgramEndPointBase::hasRemote(const std::string& remote) {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  return globalIdMap_.count(remote) != 0;
}

bool DgramEndPointBase::hasGlobalId(const std::string& globalId) {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  for (const auto& entry : globalIdMap_)
    if (entry.second == globalId) return true;
  return false;
}

void DgramEndPointBase::setIds(const std::string& remote, const std::string& globalId,
                               const std::string& shortId) {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  globalIdMap_[remote] = globalId;
  shortIdMap_[remote] = shortId;
}

void DgramEndPointBase::closeRemote(const std::string& remote) {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  globalIdMap_.erase(remote);
  shortIdMap_.erase(remote);
}

std::string DgramEndPointBase::globalIdOf(const std::string& remote) const {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  auto it = globalIdMap_.find(remote);
  return it == globalIdMap_.end() ? std::string() : it->second;
}

std::string DgramEndPointBase::list() {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  std::string out;
  for (const auto& [peer, globalId] : globalIdMap_) {
    auto time = lastTimeMap_.try_emplace(peer, ACE_OS::gettimeofday()).first->second;
    out += globalId + "," + shortIdMap_[peer] + "," + peer + ",1," + endpointTimeText(time) + ";";
  }
  return out;
}

void DgramEndPointBase::dump(std::ostream& out) {
  out << "local=" << localText_ << ",data=" << queuedCount() << ",state=" << state() << "\n";
  std::lock_guard<std::mutex> lock(mapsMutex_);
  for (const auto& [peer, globalId] : globalIdMap_) {
    auto time = lastTimeMap_.try_emplace(peer, ACE_OS::gettimeofday()).first->second;
    out << " ->globalId=" << globalId << "\n"
        << " ->shortId=" << shortIdMap_[peer] << "\n"
        << " ->remote=" << peer << "\n"
        << " ->isUdp=1\n"
        << " ->lastTime=" << endpointTimeText(time) << "\n\n";
  }
}

}  // namespace tavok
