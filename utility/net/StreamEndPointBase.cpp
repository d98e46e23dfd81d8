#include "utility/net/StreamEndPointBase.h"

#include <ace/Log_Msg.h>
#include <ace/Reactor.h>
#include <sys/socket.h>

#include <cerrno>

#include "utility/net/InetAddressText.h"
#include "utility/base/RunLog.h"
#include "utility/net/StreamManager.h"

namespace tavok {

StreamEndPointBase::StreamEndPointBase(int timeoutMs)
    : SocketBase(false, ACE_Time_Value(timeoutMs / 1000, (timeoutMs % 1000) * 1000)) {}

StreamEndPointBase::~StreamEndPointBase() { clearData(); }

ACE_HANDLE StreamEndPointBase::get_handle() const { return stream_.get_handle(); }
int StreamEndPointBase::handle_input(ACE_HANDLE) { return 0; }

int StreamEndPointBase::handle_timeout(const ACE_Time_Value&, const void*) {
  ACE_DEBUG((LM_DEBUG, "(%P|%t) timed out for endpoint\n"));
  return 0;
}

int StreamEndPointBase::handle_close(ACE_HANDLE, ACE_Reactor_Mask mask) {
  if (mask == ACE_Event_Handler::WRITE_MASK) return 0;
  if (!beginClose()) return 0;  // nested inside, or racing with, the one close
  if (ACE_Reactor* r = reactor())
    r->remove_handler(this, ACE_Event_Handler::ALL_EVENTS_MASK | ACE_Event_Handler::DONT_CALL);
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    stream_.close();
  }
  std::string key = remote_;
  StreamManager::instance()->remove(key, this);
  release();
  return 0;
}

int StreamEndPointBase::send(const void* data, std::size_t length, const ACE_INET_Addr*) {
  writeLogLine("网络通信：发送数据 %s\n", remote_.c_str());
  std::lock_guard<std::mutex> lock(sendMutex_);
  if (stream_.get_handle() == ACE_INVALID_HANDLE) return -1;
  // Most answers fit the socket buffer at once; only the rest waits, within
  // the time limit.
  ssize_t sent = ::send(stream_.get_handle(), data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent == ssize_t(length)) return int(sent);
  if (sent < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    sent = 0;
  }
  const char* rest = static_cast<const char*>(data) + sent;
  ssize_t more = stream_.send_n(rest, length - std::size_t(sent), MSG_NOSIGNAL, &endpointTimeout);
  return more < 0 ? -1 : int(sent + more);
}

ssize_t StreamEndPointBase::recvAll(void* buffer, std::size_t length,
                                    const ACE_Time_Value* timeout, std::size_t* transferred) {
  return stream_.recv_n(buffer, length, timeout, transferred);
}

ssize_t StreamEndPointBase::recv(void* buffer, std::size_t length, const ACE_Time_Value* timeout) {
  // Called when the reactor saw data: take them without the timed wait's
  // extra system calls, and wait only when nothing is there yet.
  ssize_t n = ::recv(stream_.get_handle(), buffer, length, MSG_DONTWAIT);
  if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
  return stream_.recv(buffer, length, timeout);
}

ACE_Time_Value StreamEndPointBase::getLastTime(const std::string&) {
  std::lock_guard<std::mutex> lock(idsMutex_);
  return lastTime_;
}

void StreamEndPointBase::touch(const std::string& remote) {
  if (remote != remote_) return;
  std::lock_guard<std::mutex> lock(idsMutex_);
  lastTime_ = ACE_OS::gettimeofday();
}

bool StreamEndPointBase::hasRemote(const std::string& remote) { return remote == remote_; }

bool StreamEndPointBase::hasGlobalId(const std::string& globalId) {
  std::lock_guard<std::mutex> lock(idsMutex_);
  return globalId == globalId_;
}

void StreamEndPointBase::setIds(const std::string& remote, const std::string& globalId,
                                const std::string& shortId) {
  if (remote != remote_) return;
  std::lock_guard<std::mutex> lock(idsMutex_);
  globalId_ = globalId;
  shortId_ = shortId;
}

void StreamEndPointBase::closeRemote(const std::string& remote) {
  if (remote == remote_)
    handle_close(ACE_HANDLE(0),
                 ACE_Event_Handler::ALL_EVENTS_MASK | ACE_Event_Handler::DONT_CALL);
}

std::string StreamEndPointBase::globalId() const {
  std::lock_guard<std::mutex> lock(idsMutex_);
  return globalId_;
}

std::string StreamEndPointBase::shortId() const {
  std::lock_guard<std::mutex> lock(idsMutex_);
  return shortId_;
}

std::string StreamEndPointBase::list() {
  std::lock_guard<std::mutex> lock(idsMutex_);
  return globalId_ + "," + shortId_ + "," + remote_ + ",0," + endpointTimeText(lastTime_) + ";";
}

void StreamEndPointBase::dump(std::ostream& out) {
  ACE_INET_Addr local;
  std::string localText;
  if (stream_.get_local_addr(local) == 0) localText = addressText(local);
  out << "local=" << localText << ",data=" << queuedCount() << ",state=" << state() << "\n";
  std::lock_guard<std::mutex> lock(idsMutex_);
  out << " ->globalId=" << globalId_ << "\n"
      << " ->shortId=" << shortId_ << "\n"
      << " ->remote=" << remote_ << "\n"
      << " ->isUdp=0\n"
      << " ->lastTime=" << endpointTimeText(lastTime_) << "\n\n";
}

}  // namespace tavok
