#pragma once
#include "service/IncomingMessage.h"
#include "service/ServiceHooks.h"
#include "service/messages/ProcessorSettings.h"
#include "service/services.h"
#include "utility/parsing/MsgRecord.h"
#include "utility/text/TimeHelpers.h"

namespace tavok {

class MessageServices;
class ReportParser;
class VerificationChain;

// What the message paths use of the run: the reply parameters, the
// record parser, the host-report hooks, the processor's own settings, the services records and
// rights go to, and the verification chain. The message processor
// (MessageProcessor.h) holds one and hands it to each path. Holds
// references to what it is given; they outlive it. Any thread.
class PathParts {
 public:
  // What the paths read of the run besides the settings.
  struct Options {
    RecordReportHook report = nullptr;  // log reports; null: taken
    SyncReportHook sync = nullptr;      // synchronous kinds and card swipes
    int devAdminPort = 65534;           // [net] dev-admin-port
    ProcessorSettings own;              // the processor's own settings
    // The run's allocId-resp-cmd; set whenever own.enableAllocId is.
    AllocIdResponseTemplate* allocIdResponse = nullptr;
    BcdClock answerClock = nowBcd;  // the time the set-time answers send
    UserLookupFn users;             // the user table, for the record parses
  };

  PathParts(const BizHandler::Settings& settings, const ReportParser& parser, Options options,
            MessageServices& services, VerificationChain& chain);

  // The reply parameters of a message from a datagram (isUdp) or TCP sender.
  ReplyParams replyParams(bool isUdp) const;
  const ReportParser& parser() const { return parser_; }
  RecordReportHook reportHook() const { return options_.report; }
  SyncReportHook syncHook() const { return options_.sync; }
  const ProcessorSettings& own() const { return options_.own; }
  AllocIdResponseTemplate& allocIdResponse() const { return *options_.allocIdResponse; }
  BcdClock answerClock() const { return options_.answerClock; }
  const UserLookupFn& users() const { return options_.users; }
  MessageServices& services() { return services_; }
  VerificationChain& chain() { return chain_; }

 private:
  const BizHandler::Settings& settings_;
  const ReportParser& parser_;
  const Options options_;
  MessageServices& services_;
  VerificationChain& chain_;
};

}  // namespace tavok
