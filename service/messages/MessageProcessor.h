#pragma once
#include <ace/INET_Addr.h>

#include <cstdint>
#include <string>

#include "service/messages/PathParts.h"
#include "service/services.h"

namespace tavok {

class MessageServices;
class VerificationChain;

// The message processor of one run, behind BizHandler::processMessage
// (services.h). A DeviceFrame (utility/wire/DeviceFrame.h) goes to the path
// of its kind (LogReports.h, SyncMessages.h, DeviceApplication.h), every
// other message to the card-swipe path (CardSwipePath.h). Each path runs on
// the calling thread and returns once the message is fully handled: logged
// between its banners (MessageBanners.h), reported, answered and handed on
// for saving. Answers are fire-and-forget; no path reports an outcome.
// Holds references to what it is given; they outlive it. Any thread.
class MessageProcessor {
 public:
  using Options = PathParts::Options;

  // parser: the process's, for the records of the messages.
  MessageProcessor(const BizHandler::Settings& settings, const ReportParser& parser,
                   Options options, MessageServices& services, VerificationChain& chain);

  // Handles one complete controller message (BizHandler::processMessage
  // describes the arguments). -1 for null bytes, else 0.
  int process(const uint8_t* bytes, int length, const std::string& peerText,
              const ACE_INET_Addr& peer, bool isUdp, bool isHttp, uint32_t number = 0);

 private:
  PathParts parts_;
};

}  // namespace tavok
