#include "utility/net/StreamEndPointBase.h"

#include <ace/Log_Msg.h>
#include <ace/Reactor.h>
#include <sys/socket.h>

#include <cerrno>

#include "utility/log/LogEscape.h"
#include "utility/log/RunLog.h"
#include "utility/net/InetAddressText.h"
#include "utility/net/SendBatch.h"
#include "utility/net/StreamManager.h"

namespace tavok {

namespace {

// An emptied output queue keeps at most this much room.
constexpr std::size_t kKeptOutputCapacity = 4096;

}  // namespace

// ACE_Time_Value takes seconds and microseconds, so 1500 ms becomes 1 s and 500000 us.
StreamEndPointBase::StreamEndPointBase(int timeoutMs, std::size_t sendQueueLimit)
    : SocketBase(false, ACE_Time_Value(timeoutMs / 1000, (timeoutMs % 1000) * 1000)),
      sendQueueLimit_(sendQueueLimit) {}

StreamEndPointBase::~StreamEndPointBase() { clearData(); }

ACE_HANDLE StreamEndPointBase::get_handle() const { return handle_.load(); }
// Reads nothing and returns 0, which keeps the handler registered; a class that wants the data
// overrides this.
int StreamEndPointBase::handle_input(ACE_HANDLE) { return 0; }

int StreamEndPointBase::registerRead() {
  // Stored before the base class registers, because get_handle answers from handle_ and would
  // still give ACE_INVALID_HANDLE.
  handle_.store(stream_.get_handle());
  return SocketBase::registerRead();
}

int StreamEndPointBase::handle_timeout(const ACE_Time_Value&, const void*) {
  ACE_DEBUG((LM_DEBUG, "(%P|%t) timed out for endpoint\n"));
  return 0;
}

int StreamEndPointBase::handle_close(ACE_HANDLE, ACE_Reactor_Mask mask) {
  // A mask of exactly WRITE_MASK gives up the write interest alone, so the connection stays open.
  if (mask == ACE_Event_Handler::WRITE_MASK) return 0;
  if (!beginClose()) return 0;  // nested inside, or racing with, the one close
  // From here the reactor's view of the handle is gone, so a send that
  // watches for writability later asks for nothing.
  const ACE_HANDLE registered = handle_.exchange(ACE_INVALID_HANDLE);
  // The handler leaves the reactor before the socket closes, since the number of a closed handle
  // can be given to a new connection. DONT_CALL keeps remove_handler from calling handle_close
  // again.
  ACE_Reactor* r = reactor();
  if (r != nullptr && registered != ACE_INVALID_HANDLE)
    r->remove_handler(registered,
                      ACE_Event_Handler::ALL_EVENTS_MASK | ACE_Event_Handler::DONT_CALL);
  {
    // Waits for a send in progress; later sends find the invalid handle and return -1.
    std::lock_guard<std::mutex> lock(sendMutex_);
    stream_.close();
    std::string().swap(output_);
    watchingOutput_ = false;
  }
  std::string key = remote_;
  // sendMutex_ must be free by now: StreamManager::add sends while holding the registry lock, so
  // taking the two locks in the opposite order could deadlock. remove comes back through
  // closeRemote into handle_close, where beginClose turns the nested call away.
  StreamManager::instance()->remove(key, this);
  // Comes last because it may drop the final reference; no member may be touched after it.
  release();
  return 0;
}

// The result counts queued bytes as sent: of 100 bytes the socket may take 60, the other 40 are
// queued, and the caller still gets 100.
int StreamEndPointBase::send(const void* data, std::size_t length, const ACE_INET_Addr*) {
  writeLogLine("网络通信：发送数据 %s\n", remote_.c_str());
  const char* bytes = static_cast<const char*>(data);
  const bool batched = SendBatch::isOpen();
  bool watch = false;
  bool joinBatch = false;
  bool overflowedNow = false;
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    const ACE_HANDLE handle = stream_.get_handle();
    if (handle == ACE_INVALID_HANDLE || overflowed_.load()) return -1;
    std::size_t sent = 0;
    if (!batched && !watchingOutput_) {
      // Nobody drains the queue: what a send batch holds back goes first.
      if (!output_.empty() && !flushLocked()) {
        output_.clear();
        return -1;
      }
      // If the flush left bytes behind, a direct write would overtake them, so the new bytes go to
      // the queue instead.
      if (output_.empty()) {
        // Most answers fit the socket buffer at once.
        ssize_t n = ::send(handle, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        sent = n < 0 ? 0 : std::size_t(n);
        if (sent == length) return int(length);
      }
    }
    const std::size_t rest = length - sent;
    // Reaching the limit exactly is allowed: with a limit of 65536 and 60000 bytes queued, 5536
    // more fit and 5537 overflow.
    if (output_.size() + rest <= sendQueueLimit_) {
      output_.append(bytes + sent, rest);
      if (batched && !watchingOutput_) {
        // Only the first held-back send joins the batch; later ones find heldBack_ set and just
        // append.
        joinBatch = !heldBack_;
        heldBack_ = true;
      } else {
        // The flag is set under the lock although watchOutput runs after it, so a second sender in
        // between only appends and does not ask again.
        watch = !watchingOutput_;
        watchingOutput_ = true;
      }
    } else {
      // The peer does not read. The shut-down socket reads as ended, so the
      // reactor thread closes the connection at once (handle_input).
      overflowed_.store(true);
      overflowedNow = true;
      std::string().swap(output_);
      ::shutdown(handle, SHUT_RDWR);
    }
  }
  if (overflowedNow) {
    writeLogLine("网络通信：连接%s的待发送数据超过%zu字节，对端不读取数据，关闭连接\n",
                 remote_.c_str(), sendQueueLimit_);
    return -1;
  }
  // When the batch does not take the endpoint, nobody else would flush these bytes, so they go out
  // now.
  if (joinBatch && !SendBatch::join(this)) sendHeldBack();
  if (watch) watchOutput(true);
  return int(length);
}

void StreamEndPointBase::sendHeldBack() {
  bool watch = false;
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (!heldBack_) return;
    heldBack_ = false;
    // Another thread's send outside a batch may have started the watch meanwhile; the queue is
    // then the reactor's to drain.
    if (watchingOutput_ || stream_.get_handle() == ACE_INVALID_HANDLE) return;
    // A send error drops the queue; the input side sees the error and closes.
    if (!flushLocked()) output_.clear();
    watch = !output_.empty();
    watchingOutput_ = watch;
  }
  if (watch) watchOutput(true);
}

int StreamEndPointBase::handle_output(ACE_HANDLE) {
  std::lock_guard<std::mutex> lock(sendMutex_);
  if (stream_.get_handle() == ACE_INVALID_HANDLE) return 0;
  // A send error drops the queue; the input side sees the error and closes.
  if (!flushLocked()) output_.clear();
  if (output_.empty()) {
    // clear or erase would keep the capacity, so the swap gives back the memory of a large
    // backlog.
    if (output_.capacity() > kKeptOutputCapacity) std::string().swap(output_);
    // Under sendMutex_, so a send that queues after this watches again.
    watchingOutput_ = false;
    // A writable socket would otherwise keep waking the reactor with nothing to write.
    watchOutput(false);
  }
  return 0;
}

// With 10 bytes queued, if the socket takes 6 and then reports EAGAIN, the 6 are erased, 4 stay
// and the result is true. A full socket is not an error.
bool StreamEndPointBase::flushLocked() {
  std::size_t done = 0;
  bool healthy = true;
  while (done < output_.size()) {
    ssize_t n = ::send(stream_.get_handle(), output_.data() + done, output_.size() - done,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += std::size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      healthy = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      break;
    }
  }
  output_.erase(0, done);
  return healthy;
}

// Changes the write bit alone; the registration for input stays as it is.
void StreamEndPointBase::watchOutput(bool on) {
  ACE_Reactor* r = reactor();
  if (r == nullptr) return;
  if (on)
    r->schedule_wakeup(this, ACE_Event_Handler::WRITE_MASK);
  else
    r->cancel_wakeup(this, ACE_Event_Handler::WRITE_MASK);
}

std::size_t StreamEndPointBase::queuedOutputBytes() const {
  std::lock_guard<std::mutex> lock(sendMutex_);
  return output_.size();
}

ssize_t StreamEndPointBase::recvAll(void* buffer, std::size_t length, const ACE_Time_Value* timeout,
                                    std::size_t* transferred) {
  return stream_.recv_n(buffer, length, timeout, transferred);
}

ssize_t StreamEndPointBase::recv(void* buffer, std::size_t length, const ACE_Time_Value* timeout) {
  // Called when the reactor saw data: take them without the timed wait's
  // extra system calls, and wait only when nothing is there yet.
  ssize_t n = ::recv(stream_.get_handle(), buffer, length, MSG_DONTWAIT);
  // A result of 0, the peer's end of stream, is returned as it is; only "nothing there yet" goes
  // on to the timed wait.
  if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
  return stream_.recv(buffer, length, timeout);
}

ACE_Time_Value StreamEndPointBase::getLastTime(const std::string&) {
  std::lock_guard<std::mutex> lock(idsMutex_);
  return lastTime_;
}

// remote_ is compared without the lock because it no longer changes once the endpoint is shared.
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
  // One lock covers both ids, so list and dump never show a new id beside an old one.
  std::lock_guard<std::mutex> lock(idsMutex_);
  globalId_ = globalId;
  shortId_ = shortId;
}

// The handle argument is a dummy that handle_close ignores; the mask only has to differ from a
// bare WRITE_MASK.
void StreamEndPointBase::closeRemote(const std::string& remote) {
  if (remote == remote_)
    handle_close(ACE_HANDLE(0), ACE_Event_Handler::ALL_EVENTS_MASK | ACE_Event_Handler::DONT_CALL);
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
  out << " ->globalId=" << escapeControlBytes(globalId_) << "\n"
      << " ->shortId=" << escapeControlBytes(shortId_) << "\n"
      << " ->remote=" << remote_ << "\n"
      << " ->isUdp=0\n"
      << " ->lastTime=" << endpointTimeText(lastTime_) << "\n\n";
}

}  // namespace tavok
