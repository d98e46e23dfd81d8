#pragma once
#include "service/RunChainPorts.h"
#include "service/RunMessageServices.h"
#include "service/RunMessageSink.h"
#include "service/localreader/LocalIdCardVerification.h"
#include "service/messages/MessageProcessor.h"
#include "service/messages/ProcessorSettings.h"
#include "service/services.h"
#include "service/verify/VerificationChain.h"

namespace tavok {

struct ChainSettings;

// The context of one service run, built by BizHandler::runProcess once the
// settings are loaded and kept until the run has wound down: the run's
// settings (a snapshot, const for the run), the parts the message
// processor and the verification chains use, and the sink the endpoints
// hand their messages to, each handed its collaborators here. Every member is set up by the
// constructor and never replaced. Any thread.
class ServiceContext {
 public:
  // biz: its settings, hooks and module folder as loadSettings and the
  // start left them; its list checks and hand-over slots, record storage
  // and message pool for the run.
  ServiceContext(BizHandler& biz, const ChainSettings& chainSettings);
  ServiceContext(const ServiceContext&) = delete;
  ServiceContext& operator=(const ServiceContext&) = delete;

  const BizHandler::Settings& settings() const { return settings_; }
  MessageProcessor& processor() { return processor_; }
  LocalIdCardVerification& localIdCard() { return localIdCard_; }
  MessageSink& messages() { return messages_; }

 private:
  const BizHandler::Settings settings_;
  AllocIdResponseTemplate allocIdResponse_;  // read at the run's first allocation
  RunChainPorts ports_;
  RunMessageServices services_;
  VerificationChain chain_;
  LocalIdCardVerification localIdCard_;
  MessageProcessor processor_;
  RunMessageSink messages_;
};

}  // namespace tavok
