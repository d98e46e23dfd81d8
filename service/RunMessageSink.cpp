#include "service/RunMessageSink.h"

#include <utility>

#include "service/Msg.h"
#include "service/messages/MessageProcessor.h"

namespace tavok {

RunMessageSink::RunMessageSink(MessageProcessor& processor, Msg_Thread_Pool& pool)
    : processor_(processor), pool_(pool) {}

void RunMessageSink::process(const uint8_t* unit, int length, const std::string& peerText,
                             const ACE_INET_Addr& peer, bool isUdp, bool isHttp, uint32_t number) {
  processor_.process(unit, length, peerText, peer, isUdp, isHttp, number);
}

void RunMessageSink::stage(std::unique_ptr<Msg> msg, Msg_Thread_Pool::Staged& staged) {
  pool_.stage(std::move(msg), staged);
}

void RunMessageSink::enqueueStaged(Msg_Thread_Pool::Staged& staged) { pool_.enqueueStaged(staged); }

}  // namespace tavok
