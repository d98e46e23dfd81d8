#pragma once
#include <ace/INET_Addr.h>

#include <cstdint>
#include <string>

namespace tavok {

class BizHandler;

// One controller message as the processor sees it; everything is the
// caller's and valid for the call only.
struct IncomingMessage {
  const uint8_t* bytes = nullptr;
  int length = 0;
  const std::string* peerText = nullptr;
  const ACE_INET_Addr* peer = nullptr;
  bool isUdp = false;
  bool isHttp = false;
  uint32_t number = 0;  // the count that names this message's dumps
};

// How every answer to one message goes out.
struct ReplyParams {
  int mode = 0;        // SendMode: 2 for a datagram sender, 0 for TCP
  int port = 65534;    // [net] dev-admin-port
  int generation = 1;  // [common] dev-version
};
ReplyParams replyParamsFor(const BizHandler& biz, bool isUdp);

// DeviceFrame layout.
inline constexpr int kFrameHeader = 8;
inline constexpr uint8_t kFrameMark = 0xC8;
int framePayloadLength(const uint8_t* bytes);  // P, big-endian at 2..3
uint32_t frameRecordFlag(const uint8_t* bytes);  // little-endian at 4..7
// 0xC8 first, at least the header, and exactly P + 8 bytes.
bool isDeviceFrame(const uint8_t* bytes, int length);

// The log banners that frame each message.
extern const char* const kAsyncBanner;
extern const char* const kSyncBanner;
extern const char* const kUnknownBanner;
extern const char* const kBadMessageBanner;
extern const char* const kClosingLine;

// The synchronous kinds' payload text: at most 511 bytes, cut at a zero byte.
std::string syncPayloadText(const IncomingMessage& message);

// The paths, by family.
void processLogReport(BizHandler& biz, const IncomingMessage& message);       // kinds 1, 2, 3, 7
void processSignalChange(BizHandler& biz, const IncomingMessage& message);    // kind 6
void processConnectionCheck(BizHandler& biz, const IncomingMessage& message); // kind 4
void processDeviceApplication(BizHandler& biz, const IncomingMessage& message);  // kind 5
void processRightsRequest(BizHandler& biz, const IncomingMessage& message);   // kind 8
void processRightsResult(BizHandler& biz, const IncomingMessage& message);    // kind 9
void processTimeRequest(BizHandler& biz, const IncomingMessage& message);     // kind 10
void processUnknownReport(BizHandler& biz, const IncomingMessage& message);   // other kinds
void processCardSwipe(BizHandler& biz, const IncomingMessage& message);       // not a DeviceFrame

}  // namespace tavok
