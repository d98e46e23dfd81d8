#pragma once
#include <string>

#include "service/IncomingMessage.h"

namespace tavok {

class BizHandler;

// The paths of BizHandler::processMessage (services.h). A DeviceFrame
// (utility/wire/DeviceFrame.h) goes to the path of its kind, every other
// message to the card-swipe path. Each path runs on the calling thread and
// returns once the message is fully handled: logged between its banners
// (MessageBanners.h), reported, answered and handed on for saving. Answers
// are fire-and-forget; no path reports an outcome.

// The reply parameters of a message from a datagram (isUdp) or TCP sender.
ReplyParams replyParamsFor(const BizHandler& biz, bool isUdp);

// The synchronous kinds' payload text: the payload, at most 511 bytes, cut
// at its first zero byte; "" for a frame without payload.
std::string syncPayloadText(const IncomingMessage& message);

// DeviceFrame paths; message is a DeviceFrame of the kinds named.
void processLogReport(BizHandler& biz, const IncomingMessage& message);          // 1, 2, 3, 7
void processSignalChange(BizHandler& biz, const IncomingMessage& message);       // 6
void processConnectionCheck(BizHandler& biz, const IncomingMessage& message);    // 4
void processDeviceApplication(BizHandler& biz, const IncomingMessage& message);  // 5
void processRightsRequest(BizHandler& biz, const IncomingMessage& message);      // 8
void processRightsResult(BizHandler& biz, const IncomingMessage& message);       // 9
void processTimeRequest(BizHandler& biz, const IncomingMessage& message);        // 10
void processUnknownReport(BizHandler& biz, const IncomingMessage& message);      // any other

// Every message that is not a DeviceFrame.
void processCardSwipe(BizHandler& biz, const IncomingMessage& message);

}  // namespace tavok
