#include "service/receive/DgramEndPoint.h"

#include <ace/Log_Msg.h>

#include "service/receive/ModeSwitch.h"
#include "service/receive/ReceiveStep.h"
#include "utility/log/RunLog.h"
#include "utility/net/InetAddressText.h"
#include "utility/net/StreamManager.h"

namespace tavok {

Stream_Endpoint::Stream_Endpoint(MessageSink& messages, int timeoutMs, std::size_t sendQueueLimit)
    : StreamEndPointBase(timeoutMs, sendQueueLimit), messages_(messages) {}

int Stream_Endpoint::handle_input(ACE_HANDLE) {
  if (sendQueueOverflowed()) return -1;  // logged when it overflowed
  // The lines of everything this read brings, handed to the run log at once.
  RunLogHandOver handOver;
  ACE_INET_Addr peer;
  addressFromText(remote(), peer);
  int result = receiveData(*this, peer, messages_);
  if (result != 0) writeLogLine("Stream_Endpoint::handle_input返回了一个异常的返回值%d\n", result);
  return result;
}

void Stream_Endpoint::afterMessage(const ACE_INET_Addr* peer) {
  if (peer != nullptr) sendModeSwitch(*peer);
}

Dgram_Endpoint::Dgram_Endpoint(const ACE_INET_Addr& local, const BizHandler::Settings& settings,
                               MessageSink& messages)
    : DgramEndPointBase(local, std::size_t(settings.netMaxUdpPeers)), messages_(messages) {}

int Dgram_Endpoint::handle_input(ACE_HANDLE) {
  RunLogHandOver handOver;
  uint8_t datagram[kDatagramSize];
  ACE_INET_Addr from;
  ssize_t n = socket().recv(datagram, sizeof datagram, from);
  if (n < 0) {
    ACE_ERROR((LM_ERROR, "%p\n", "handle_input"));
    return 0;
  }
  const std::string sender = addressText(from);
  // A datagram peer of its own, whatever TCP connection has its address.
  if (!hasRemote(sender) || !StreamManager::instance()->findDatagramPeer(from)) {
    makeRoomFor(sender);
    setIds(sender, "", "");
    StreamManager::instance()->add(sender, this);
  }
  if (recvLength > 0 && sender != heldSender_) {
    writeLogLine("网络通信：丢弃来自%s的不完整数据(len=%d)，收到%s的新数据\n", heldSender_.c_str(),
                 recvLength, sender.c_str());
    clearBuffer();
  }
  heldSender_ = sender;
  setDatagram(datagram, static_cast<int>(n));
  receiveData(*this, from, messages_);
  return 0;
}

Antiback_Endpoint::Antiback_Endpoint(const ACE_INET_Addr& local,
                                     const BizHandler::Settings& settings,
                                     std::unique_ptr<AreaRequests> area)
    : DgramEndPointBase(local),
      enabled_(settings.commonEnableAreaServer != 0),
      area_(std::move(area)) {}

int Antiback_Endpoint::handle_close(ACE_HANDLE handle, ACE_Reactor_Mask mask) {
  area_->stopWriteBack();
  return DgramEndPointBase::handle_close(handle, mask);
}

int Antiback_Endpoint::handle_input(ACE_HANDLE) {
  uint8_t datagram[kDatagramSize];
  ACE_INET_Addr from;
  const ssize_t n = socket().recv(datagram, sizeof datagram, from);
  if (n < 0) {
    ACE_ERROR((LM_ERROR, "%p\n", "handle_input"));
    return 0;
  }
  if (!enabled_) {
    writeLogLine("---------------------反潜回及余次服务----------------------\n");
    writeLogLine("来自 %s 的搜索/验证请求被忽略。服务未启用\n", from.get_host_addr());
    writeLogLine("-----------------------------------------------------------\n\n");
    return 0;
  }
  countPackage(static_cast<int>(n));
  std::lock_guard<std::mutex> lock(mutex_);
  const std::vector<uint8_t> answer = area_->handle(datagram, static_cast<std::size_t>(n));
  if (!answer.empty()) send(answer.data(), answer.size(), &from);
  return 0;
}

}  // namespace tavok
