#pragma once
#include <string>

#include "service/services.h"
#include "service/verify/CheckClock.h"

namespace tavok {

class ChainPorts;
class MessageServices;
class MsgRecord;
struct ChainSettings;
struct IncomingMessage;
struct ReplyParams;

// What a chain reads of the run besides the settings.
struct ChainOptions {
  // The folder the chain goes back to after the outcome sound ("" : none).
  std::string moduleFolder;
  // BizHandler::syncMsgHandlerEnabled != 0: the service's own handling runs.
  bool enabled = true;
  // The clock of the time windows and the presence marks.
  CheckClockFn clock = checkClockSeconds;
};

// The card-swipe verification chain of one run. Holds references to what
// it is given; they outlive it. verifyCardSwipe: any thread.
class VerificationChain {
 public:
  VerificationChain(const BizHandler::Settings& settings, const ChainSettings& chainSettings,
                    ChainPorts& ports, MessageServices& services, ChainOptions options);

  // Given a card-swipe record the host has been told of (hostAnswer is the
  // host's answer to that report, -1 when no report hook is set), runs the
  // chain as the processing mode allows (lists, time windows, pass counts,
  // manual entry with automatic exit), writes the result items and the door
  // action, opens the door when configured, plays the outcome sound, hands
  // the record over for saving when the mode says so, and returns the
  // host's answer as the acknowledgement sees it (0 once the record was
  // saved). With the options' enabled false it leaves everything alone.
  int verifyCardSwipe(MsgRecord& record, const IncomingMessage& message, const ReplyParams& reply,
                      int hostAnswer);

 private:
  const BizHandler::Settings& settings_;
  const ChainSettings& chainSettings_;
  ChainPorts& ports_;
  MessageServices& services_;
  const ChainOptions options_;
};

}  // namespace tavok
