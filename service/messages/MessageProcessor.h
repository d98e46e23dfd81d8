#pragma once
#include <ace/INET_Addr.h>

#include <cstdint>
#include <string>

#include "service/IncomingMessage.h"
#include "service/ServiceHooks.h"
#include "service/messages/ProcessorSettings.h"
#include "service/services.h"

namespace tavok {

class MessageServices;
class VerificationChain;

// The message processor of one run, behind BizHandler::processMessage
// (services.h). A DeviceFrame (utility/wire/DeviceFrame.h) goes to the path
// of its kind, every other message to the card-swipe path. Each path runs on
// the calling thread and returns once the message is fully handled: logged
// between its banners (MessageBanners.h), reported, answered and handed on
// for saving. Answers are fire-and-forget; no path reports an outcome.
// Holds references to what it is given; they outlive it. Any thread.
class MessageProcessor {
 public:
  // What the processor reads of the run besides the settings.
  struct Options {
    RecordReportHook report = nullptr;  // log reports; null: taken
    SyncReportHook sync = nullptr;      // synchronous kinds and card swipes
    int devAdminPort = 65534;           // [net] dev-admin-port
    ProcessorSettings own;              // the processor's own settings
  };

  MessageProcessor(const BizHandler::Settings& settings, Options options, MessageServices& services,
                   VerificationChain& chain);

  // Handles one complete controller message (BizHandler::processMessage
  // describes the arguments). -1 for null bytes, else 0.
  int process(const uint8_t* bytes, int length, const std::string& peerText,
              const ACE_INET_Addr& peer, bool isUdp, bool isHttp, uint32_t number = 0);

  // The reply parameters of a message from a datagram (isUdp) or TCP sender.
  ReplyParams replyParams(bool isUdp) const;
  RecordReportHook reportHook() const { return options_.report; }
  SyncReportHook syncHook() const { return options_.sync; }
  const ProcessorSettings& own() const { return options_.own; }
  MessageServices& services() { return services_; }
  VerificationChain& chain() { return chain_; }

 private:
  const BizHandler::Settings& settings_;
  const Options options_;
  MessageServices& services_;
  VerificationChain& chain_;
};

// The synchronous kinds' payload text: the payload, at most 511 bytes, cut
// at its first zero byte; "" for a frame without payload.
std::string syncPayloadText(const IncomingMessage& message);

// DeviceFrame paths; message is a DeviceFrame of the kinds named.
void processLogReport(MessageProcessor& processor, const IncomingMessage& message);  // 1, 2, 3, 7
void processSignalChange(MessageProcessor& processor, const IncomingMessage& message);       // 6
void processConnectionCheck(MessageProcessor& processor, const IncomingMessage& message);    // 4
void processDeviceApplication(MessageProcessor& processor, const IncomingMessage& message);  // 5
void processRightsRequest(MessageProcessor& processor, const IncomingMessage& message);      // 8
void processRightsResult(MessageProcessor& processor, const IncomingMessage& message);       // 9
void processTimeRequest(MessageProcessor& processor, const IncomingMessage& message);        // 10
void processUnknownReport(MessageProcessor& processor, const IncomingMessage& message);  // other

// Every message that is not a DeviceFrame.
void processCardSwipe(MessageProcessor& processor, const IncomingMessage& message);

}  // namespace tavok
