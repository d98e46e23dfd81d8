// Tells a DeviceFrame from a card-swipe text and hands each to its path.
#include "service/messages/MessageProcessor.h"

#include <iterator>

#include "service/PackageSequence.h"
#include "service/messages/CardSwipePath.h"
#include "service/messages/DeviceApplication.h"
#include "service/messages/LogReports.h"
#include "service/messages/SyncMessages.h"
#include "service/services.h"
#include "utility/wire/DeviceFrame.h"

namespace tavok {

namespace {

using Path = void (*)(PathParts&, const IncomingMessage&);

// DeviceFrame kinds 1 to 10, by kind number.
constexpr Path kKindPaths[] = {
    nullptr,
    processLogReport,          // 1 event log
    processLogReport,          // 2 card or bar-code record
    processLogReport,          // 3 identity-document record
    processConnectionCheck,    // 4
    processDeviceApplication,  // 5
    processSignalChange,       // 6
    processLogReport,          // 7 operation log
    processRightsRequest,      // 8
    processRightsResult,       // 9
    processTimeRequest,        // 10
};

Path pathFor(const IncomingMessage& message) {
  if (!isDeviceFrame(message.bytes, message.length)) return processCardSwipe;
  const uint8_t kind = frameKind(message.bytes);
  // The bound is tested before the table is read: kind 11 is past the last index, 10, and kind 0
  // has a null path. Both fall through to processUnknownReport, so the caller can call the result
  // without a null check.
  if (kind < std::size(kKindPaths) && kKindPaths[kind] != nullptr) return kKindPaths[kind];
  return processUnknownReport;
}

}  // namespace

MessageProcessor::MessageProcessor(const BizHandler::Settings& settings, const ReportParser& parser,
                                   Options options, MessageServices& services,
                                   VerificationChain& chain)
    : parts_(settings, parser, options, services, chain) {}

int MessageProcessor::process(const uint8_t* bytes, int length, const std::string& peerText,
                              const ACE_INET_Addr& peer, bool isUdp, bool isHttp, uint32_t number) {
  if (bytes == nullptr) return -1;
  IncomingMessage message;
  message.bytes = bytes;
  message.length = length < 0 ? 0 : length;
  message.peerText = &peerText;
  message.peer = &peer;
  message.isUdp = isUdp;
  message.isHttp = isHttp;
  message.number = number != 0 ? number : packageSequence();
  pathFor(message)(parts_, message);
  return 0;
}

}  // namespace tavok
