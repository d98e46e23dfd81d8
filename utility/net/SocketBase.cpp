#include "utility/net/SocketBase.h"

#include <ace/Reactor.h>

#include "utility/text/TimeHelpers.h"

namespace tavok {

SocketBase::SocketBase(bool udp, const ACE_Time_Value& timeout)
    : ACE_Event_Handler(nullptr, 0), isUdp(udp), endpointTimeout(timeout) {}

SocketBase::~SocketBase() = default;

ACE_HANDLE SocketBase::get_handle() const { return ACE_INVALID_HANDLE; }
int SocketBase::handle_input(ACE_HANDLE) { return -1; }
int SocketBase::handle_timeout(const ACE_Time_Value&, const void*) { return -1; }
int SocketBase::handle_close(ACE_HANDLE, ACE_Reactor_Mask) { return -1; }

int SocketBase::send(const void*, std::size_t, const ACE_INET_Addr*) { return -1; }
ssize_t SocketBase::recvAll(void*, std::size_t, const ACE_Time_Value*, std::size_t*) { return -1; }
ssize_t SocketBase::recv(void*, std::size_t, const ACE_Time_Value*) { return -1; }
ACE_Time_Value SocketBase::getLastTime(const std::string&) { return ACE_OS::gettimeofday(); }
void SocketBase::touch(const std::string&) {}
void SocketBase::afterMessage(const ACE_INET_Addr*) {}
bool SocketBase::hasRemote(const std::string&) { return false; }
bool SocketBase::hasGlobalId(const std::string&) { return false; }
void SocketBase::setIds(const std::string&, const std::string&, const std::string&) {}
void SocketBase::closeRemote(const std::string&) {}
std::string SocketBase::list() { return ""; }
void SocketBase::dump(std::ostream&) {}
void SocketBase::dumpPeer(std::ostream& out, const std::string&) { dump(out); }

int SocketBase::setState(int state) { return state_.exchange(state); }
bool SocketBase::isAwaitingReply() const { return state_.load() == 1; }

void SocketBase::beginAwaitReply() {
  // Declared before the lock and so destroyed after it: the dropped items are freed once the mutex
  // is released.
  std::deque<std::unique_ptr<DataItem>> dropped;
  std::lock_guard<std::mutex> lock(queueMutex_);
  // Only the step from 0 to 1 waiter empties the queue; a second waiter leaves the first one's
  // answers alone.
  if (waiters_++ == 0) dropped.swap(answerQueue_);
  state_.store(1);
}

void SocketBase::endAwaitReply() {
  std::deque<std::unique_ptr<DataItem>> dropped;
  std::lock_guard<std::mutex> lock(queueMutex_);
  // A call without a matching begin changes nothing. With two waiters the first to leave lowers
  // the count to 1 and the state stays 1.
  if (waiters_ > 0 && --waiters_ == 0) {
    state_.store(0);
    dropped.swap(answerQueue_);
  }
}

void SocketBase::pushData(std::unique_ptr<DataItem> item) {
  // A queued null would look like an empty queue to the caller of popData.
  if (!item) return;
  std::lock_guard<std::mutex> lock(queueMutex_);
  answerQueue_.push_back(std::move(item));
}

std::unique_ptr<DataItem> SocketBase::popData() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  if (answerQueue_.empty()) return nullptr;
  std::unique_ptr<DataItem> item = std::move(answerQueue_.front());
  answerQueue_.pop_front();
  return item;
}

void SocketBase::clearData() {
  std::deque<std::unique_ptr<DataItem>> dropped;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    dropped.swap(answerQueue_);
  }
  // The items are freed after the mutex is released.
}

std::size_t SocketBase::queuedCount() const {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return answerQueue_.size();
}

int SocketBase::registerRead() {
  ACE_Reactor* r = reactor();
  // Fails until the endpoint has been given a reactor; the constructor sets none.
  if (r == nullptr) return -1;
  return r->register_handler(this, ACE_Event_Handler::READ_MASK);
}

void SocketBase::addRef() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }

void SocketBase::release() noexcept {
  // fetch_sub returns the count before the change, so 1 means this was the last reference. The
  // ordering makes the other holders' writes visible before the delete. A caller must not use the
  // object after giving up its reference.
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

std::string endpointTimeText(const ACE_Time_Value& time) {
  return timeValueText(int64_t(time.sec()), int32_t(time.usec()), "%Y-%m-%d %H:%M:%S", false);
}

}  // namespace tavok
