#include "utility/net/DgramEndPointBase.h"

#include <ace/Log_Msg.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

#include "utility/log/LogEscape.h"
#include "utility/log/RunLog.h"
#include "utility/net/InetAddressText.h"
#include "utility/net/StreamManager.h"

namespace tavok {

namespace {

// Drops closer together than this belong to one burst and one log line.
constexpr auto kDropBurstGap = std::chrono::seconds(10);

}  // namespace

// A limit of 0 is raised to 1, so the peer now being heard can have an entry.
DgramEndPointBase::DgramEndPointBase(const ACE_INET_Addr& local, std::size_t peerLimit)
    : SocketBase(true), peerLimit_(peerLimit > 0 ? peerLimit : 1), localText_(addressText(local)) {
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
    // Keeps the handle from being closed in the middle of another thread's send. The scope ends
    // before release(), which may give up the last reference and with it this mutex.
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
  // The known peers are copied first, so the table is not locked while logging and sending. A peer
  // whose text does not parse is skipped, and the result is 0 whatever the single sends return.
  std::vector<std::string> peers;
  {
    std::lock_guard<std::mutex> lock(mapsMutex_);
    for (const auto& [peer, entry] : peers_)
      if (entry.known) peers.push_back(peer);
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
  // This is a single recv, so fewer bytes than asked for may come back.
  ssize_t n = recv(buffer, length, timeout);
  if (transferred != nullptr) *transferred = n > 0 ? std::size_t(n) : 0;
  return n;
}

// A stored datagram of 100 bytes read 60 at a time gives 60, 40 and then 0. The timeout is
// ignored, since the bytes are already in memory.
ssize_t DgramEndPointBase::recv(void* buffer, std::size_t length, const ACE_Time_Value*) {
  std::size_t left = std::size_t(datagramLength_ - readPos_);
  std::size_t n = length < left ? length : left;
  std::memcpy(buffer, datagram_ + readPos_, n);
  readPos_ += int(n);
  return ssize_t(n);
}

void DgramEndPointBase::setDatagram(const uint8_t* bytes, int n) {
  // A negative length, such as a failed receive gives, stores an empty datagram. Resetting
  // readPos_ below discards whatever was left unread of the one before.
  if (n < 0) n = 0;
  if (n > kDatagramSize) n = kDatagramSize;
  std::memcpy(datagram_, bytes, std::size_t(n));
  datagramLength_ = n;
  readPos_ = 0;
}

// Does not check peerLimit_; makeRoomFor has to run before a new peer is entered. The stored
// iterator stays valid while other list nodes come and go.
DgramEndPointBase::Peer& DgramEndPointBase::peerLocked(const std::string& remote) {
  auto [it, entered] = peers_.try_emplace(remote);
  if (entered) it->second.place = silenceOrder_.insert(silenceOrder_.end(), remote);
  return it->second;
}

const ACE_Time_Value& DgramEndPointBase::timeLocked(Peer& peer) {
  if (!peer.timed) {
    peer.timed = true;
    peer.lastTime = ACE_OS::gettimeofday();
  }
  return peer.lastTime;
}

ACE_Time_Value DgramEndPointBase::getLastTime(const std::string& remote) {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  return timeLocked(peerLocked(remote));
}

void DgramEndPointBase::touch(const std::string& remote) {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  Peer& peer = peerLocked(remote);
  peer.timed = true;
  peer.lastTime = ACE_OS::gettimeofday();
  // splice relinks the existing node, so peer.place still points to it and nothing is copied.
  silenceOrder_.splice(silenceOrder_.end(), silenceOrder_, peer.place);
}

bool DgramEndPointBase::hasRemote(const std::string& remote) {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  auto it = peers_.find(remote);
  return it != peers_.end() && it->second.known;
}

bool DgramEndPointBase::hasGlobalId(const std::string& globalId) {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  // The table is keyed by address, so finding an id means walking through it.
  for (const auto& [peer, entry] : peers_)
    if (entry.known && entry.globalId == globalId) return true;
  return false;
}

void DgramEndPointBase::setIds(const std::string& remote, const std::string& globalId,
                               const std::string& shortId) {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  // Setting ids gives a new peer no time and does not move an existing one in the silence order;
  // only touch does that.
  Peer& peer = peerLocked(remote);
  peer.known = true;
  peer.globalId = globalId;
  peer.shortId = shortId;
}

void DgramEndPointBase::closeRemote(const std::string& remote) {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  auto it = peers_.find(remote);
  if (it == peers_.end()) return;
  if (!it->second.timed) {  // nothing of it remains
    silenceOrder_.erase(it->second.place);
    peers_.erase(it);
    return;
  }
  // The entry keeps its place in the silence order and still counts towards peerLimit_ until it is
  // dropped.
  it->second.known = false;
  it->second.globalId.clear();
  it->second.shortId.clear();
}

std::string DgramEndPointBase::globalIdOf(const std::string& remote) const {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  auto it = peers_.find(remote);
  return it == peers_.end() || !it->second.known ? std::string() : it->second.globalId;
}

std::vector<std::string> DgramEndPointBase::dropLongestSilentFor(const std::string& remote) {
  std::vector<std::string> dropped;
  std::lock_guard<std::mutex> lock(mapsMutex_);
  if (peers_.count(remote) != 0) return dropped;
  // Stops one below the limit to leave space for the newcomer: with a limit of 3 and 3 peers held,
  // one goes and 2 remain.
  while (peers_.size() >= peerLimit_ && !silenceOrder_.empty()) {
    dropped.push_back(std::move(silenceOrder_.front()));
    silenceOrder_.pop_front();
    // The text was moved out of the list node, so the key is taken from its new home in dropped.
    peers_.erase(dropped.back());
  }
  return dropped;
}

void DgramEndPointBase::makeRoomFor(const std::string& remote) {
  const std::vector<std::string> dropped = dropLongestSilentFor(remote);
  if (dropped.empty()) return;
  // dropLongestSilentFor has already let go of mapsMutex_, so the registry is called without it
  // and may query this endpoint.
  StreamManager::instance()->forgetDatagramPeers(dropped, this);
  const auto now = std::chrono::steady_clock::now();
  // The gap is measured from the last drop, not the last log line: drops 5 seconds apart stay one
  // burst and give one line, however long they go on.
  if (!hasDropped_ || now - lastDrop_ > kDropBurstGap)
    writeLogLine("网络通信：已有%zu个数据报对端，达到上限，移除最久没有收到数据的对端\n",
                 peerLimit_);
  hasDropped_ = true;
  lastDrop_ = now;
}

std::size_t DgramEndPointBase::peerCount() const {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  return peers_.size();
}

std::string DgramEndPointBase::list() {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  std::string out;
  for (auto& [peer, entry] : peers_) {
    if (!entry.known) continue;
    // A known peer without a time gets the current one here, so listing can change the table:
    // closeRemote will then keep that entry instead of erasing it.
    const ACE_Time_Value& time = timeLocked(entry);
    out += entry.globalId + "," + entry.shortId + "," + peer + ",1," + endpointTimeText(time) + ";";
  }
  return out;
}

void DgramEndPointBase::dumpPeerLocked(std::ostream& out, const std::string& remote, Peer& peer) {
  const ACE_Time_Value& time = timeLocked(peer);
  out << " ->globalId=" << escapeControlBytes(peer.globalId) << "\n"
      << " ->shortId=" << escapeControlBytes(peer.shortId) << "\n"
      << " ->remote=" << remote << "\n"
      << " ->isUdp=1\n"
      << " ->lastTime=" << endpointTimeText(time) << "\n\n";
}

void DgramEndPointBase::dump(std::ostream& out) {
  out << "local=" << localText_ << ",data=" << queuedCount() << ",state=" << state() << "\n";
  std::lock_guard<std::mutex> lock(mapsMutex_);
  for (auto& [peer, entry] : peers_)
    if (entry.known) dumpPeerLocked(out, peer, entry);
}

void DgramEndPointBase::dumpPeer(std::ostream& out, const std::string& remote) {
  out << "local=" << localText_ << ",data=" << queuedCount() << ",state=" << state() << "\n";
  std::lock_guard<std::mutex> lock(mapsMutex_);
  auto it = peers_.find(remote);
  if (it != peers_.end() && it->second.known) dumpPeerLocked(out, remote, it->second);
}

}  // namespace tavok
