// Tells a DeviceFrame from a card-swipe text and hands each to its path.
#include "service/messages/MessageProcessor.h"

#include <cstring>

#include "service/receive/ReceiveStep.h"
#include "utility/wire/DeviceFrame.h"

namespace tavok {

namespace {

using Path = void (*)(MessageProcessor&, const IncomingMessage&);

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
  if (kind < std::size(kKindPaths) && kKindPaths[kind] != nullptr) return kKindPaths[kind];
  return processUnknownReport;
}

}  // namespace

MessageProcessor::MessageProcessor(const BizHandler::Settings& settings, Options options,
                                   MessageServices& services, VerificationChain& chain)
    : settings_(settings), options_(options), services_(services), chain_(chain) {}

ReplyParams MessageProcessor::replyParams(bool isUdp) const {
  ReplyParams params;
  params.mode = isUdp ? 2 : 0;
  params.port = options_.devAdminPort;
  params.generation = settings_.commonDevVersion;
  return params;
}

std::string syncPayloadText(const IncomingMessage& message) {
  constexpr int kMaxText = 511;
  int n = message.length - kDeviceFrameHeader;
  if (n > kMaxText) n = kMaxText;
  if (n <= 0) return std::string();
  const char* text = reinterpret_cast<const char*>(message.bytes + kDeviceFrameHeader);
  return std::string(text, strnlen(text, static_cast<std::size_t>(n)));
}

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
  pathFor(message)(*this, message);
  return 0;
}

}  // namespace tavok
