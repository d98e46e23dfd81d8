#pragma once
#include <string>

namespace tavok {

class PathParts;
struct IncomingMessage;

// The synchronous DeviceFrame kinds and unrecognised kinds; message is a
// DeviceFrame of the kind named.

// The synchronous kinds' payload text: the payload, at most 511 bytes, cut
// at its first zero byte; "" for a frame without payload.
std::string syncPayloadText(const IncomingMessage& message);

void processSignalChange(PathParts& parts, const IncomingMessage& message);     // 6
void processConnectionCheck(PathParts& parts, const IncomingMessage& message);  // 4
void processRightsRequest(PathParts& parts, const IncomingMessage& message);    // 8
void processRightsResult(PathParts& parts, const IncomingMessage& message);     // 9
void processTimeRequest(PathParts& parts, const IncomingMessage& message);      // 10
void processUnknownReport(PathParts& parts, const IncomingMessage& message);    // any other

}  // namespace tavok
