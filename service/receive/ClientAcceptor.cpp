#include "service/receive/ClientAcceptor.h"

#include <ace/Reactor.h>

#include <cerrno>

#include "service/receive/DgramEndPoint.h"
#include "service/services.h"
#include "utility/config/Config.h"
#include "utility/log/RunLog.h"
#include "utility/net/InetAddressText.h"
#include "utility/net/StreamManager.h"

namespace tavok {

namespace {

constexpr int kBacklog = 0x7FFFFFFF;
// How long accepting pauses when the process has no descriptor left.
const ACE_Time_Value kDescriptorPause(1);

int tcpTimeoutMs() {
  static const int timeout = [] {
    ClientAcceptorSettings s;
    readSettings(clientAcceptorSettingKeys(), s);
    return s.tcpMilliTimeouts;
  }();
  return timeout;
}

}  // namespace

ClientAcceptor::ClientAcceptor(const BizHandler::Settings& settings, MessageSink& messages)
    : messages_(messages), sendQueueLimit_(std::size_t(settings.netMaxSendQueueBytes)) {}

ClientAcceptor::~ClientAcceptor() { closeListener(); }

int ClientAcceptor::open(const ACE_INET_Addr& address) {
  if (acceptor_.open(address, 1, PF_INET, kBacklog) != 0) {
    writeLogLine("ＥＲＲＯＲ：打开监听端口失败(Failed to open port = %d)\n",
                 address.get_port_number());
    return -1;
  }
  setCloseOnExec(acceptor_.get_handle());
  // Non-blocking, so a connection that vanished before the accept never
  // blocks the reactor thread.
  acceptor_.enable(ACE_NONBLOCK);
  return reactor()->register_handler(this, ACE_Event_Handler::ACCEPT_MASK);
}

ACE_HANDLE ClientAcceptor::get_handle() const { return acceptor_.get_handle(); }

int ClientAcceptor::handle_input(ACE_HANDLE) {
  auto* endpoint = new Stream_Endpoint(messages_, tcpTimeoutMs(), sendQueueLimit_);
  ACE_INET_Addr peer;
  if (acceptor_.accept(endpoint->stream(), &peer, nullptr, 1) != 0) {
    const int error = errno;
    endpoint->release();
    if (error == EWOULDBLOCK || error == EAGAIN || error == EINTR || error == ECONNABORTED)
      return 0;
    writeLogLine("ＥＲＲＯＲ：建立客户端连接失败，accept client fail, error code = %d\n", error);
    if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) pauseAccepting();
    return 0;
  }
  setCloseOnExec(endpoint->stream().get_handle());
  // An answer must not wait for the controller's acknowledgement of the
  // previous one (up to 40 ms and more with delayed acknowledgements).
  setNoDelay(endpoint->stream().get_handle());
  endpoint->stream().disable(ACE_NONBLOCK);
  endpoint->reactor(reactor());
  if (endpoint->registerRead() != 0) {
    writeLogLine("接收新的连接请求失败\n");
    endpoint->handle_close(ACE_INVALID_HANDLE, 0);
    return 0;
  }
  writeLogLine("接收到新的连接请求\n");
  endpoint->setRemote(addressText(peer));
  endpoint->setIds(endpoint->remote(), "", "");
  StreamManager::instance()->add(endpoint->remote(), endpoint);
  return 0;
}

// The listening handle leaves the reactor for the pause: a suspension made
// inside the handler's own dispatch does not hold with every reactor (the
// epoll reactor resumes the handler when the dispatch returns), so the
// pending connection would be offered again at once.
void ClientAcceptor::pauseAccepting() {
  if (paused_) return;
  paused_ = true;
  reactor()->remove_handler(this, ACE_Event_Handler::ACCEPT_MASK | ACE_Event_Handler::DONT_CALL);
  reactor()->schedule_timer(this, nullptr, kDescriptorPause);
}

int ClientAcceptor::handle_timeout(const ACE_Time_Value&, const void*) {
  paused_ = false;
  if (acceptor_.get_handle() != ACE_INVALID_HANDLE)
    reactor()->register_handler(this, ACE_Event_Handler::ACCEPT_MASK);
  return 0;
}

int ClientAcceptor::handle_close(ACE_HANDLE, ACE_Reactor_Mask) {
  closeListener();
  return 0;
}

void ClientAcceptor::closeListener() {
  if (acceptor_.get_handle() == ACE_INVALID_HANDLE) return;
  if (ACE_Reactor* r = reactor()) {
    r->cancel_timer(this);
    r->remove_handler(this, ACE_Event_Handler::ACCEPT_MASK | ACE_Event_Handler::DONT_CALL);
  }
  acceptor_.close();
}

namespace {
constexpr SettingKey<ClientAcceptorSettings> kAcceptorRows[] = {
    intKey(SettingAt{SettingMoment::Once, SettingFile::Host}, "common", "tcp-milli-timeouts", 500,
           &ClientAcceptorSettings::tcpMilliTimeouts),
};
}  // namespace

std::span<const SettingKey<ClientAcceptorSettings>> clientAcceptorSettingKeys() {
  return kAcceptorRows;
}

}  // namespace tavok
