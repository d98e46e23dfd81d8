#pragma once
#include "service/receive/ReceiveStep.h"

namespace tavok {

class MessageProcessor;

// The run's MessageSink: units handled at once go to the run's message
// processor, the others to the message pool's workers. Holds references to
// what it is given; they outlive it. Reactor thread only.
class RunMessageSink final : public MessageSink {
 public:
  RunMessageSink(MessageProcessor& processor, Msg_Thread_Pool& pool);

  void process(const uint8_t* unit, int length, const std::string& peerText,
               const ACE_INET_Addr& peer, bool isUdp, bool isHttp, uint32_t number) override;
  void stage(std::unique_ptr<Msg> msg, Msg_Thread_Pool::Staged& staged) override;
  void enqueueStaged(Msg_Thread_Pool::Staged& staged) override;

 private:
  MessageProcessor& processor_;
  Msg_Thread_Pool& pool_;
};

}  // namespace tavok
