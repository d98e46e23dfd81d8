#include "service/messages/SyncMessages.h"

#include <cstring>
#include <ctime>
#include <vector>

#include "service/MessageServices.h"
#include "service/messages/BadPackageDump.h"
#include "service/messages/MessageBanners.h"
#include "service/messages/PathParts.h"
#include "service/messages/ProcessorSettings.h"
#include "service/services.h"
#include "utility/log/LogEscape.h"
#include "utility/log/RunLog.h"
#include "utility/net/SendPath.h"
#include "utility/text/TextHelpers.h"
#include "utility/wire/DeviceFrame.h"

namespace tavok {

namespace {

constexpr uint8_t kRightsPacket = 0x56;
constexpr uint8_t kRightsResult = 0x58;
constexpr int kFirstCurrentYear = 2015;

void reportSync(PathParts& parts, int type, const IncomingMessage& m) {
  SyncReportHook sync = parts.syncHook();
  if (sync != nullptr)
    sync(type, m.bytes, m.length, m.peerText->c_str(), m.isUdp, m.isHttp ? 1 : 0, parts.parser(),
         nullptr);
}

std::string localTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The text takes 19 characters and a zero byte, as in "2024-01-05 09:03:07".
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

std::string syncPayloadText(const IncomingMessage& message) {
  constexpr int kMaxText = 511;
  int n = message.length - kDeviceFrameHeader;
  if (n > kMaxText) n = kMaxText;
  if (n <= 0) return std::string();
  const char* text = reinterpret_cast<const char*>(message.bytes + kDeviceFrameHeader);
  return std::string(text, strnlen(text, static_cast<std::size_t>(n)));
}

void processSignalChange(PathParts& parts, const IncomingMessage& m) {
  const std::string text = syncPayloadText(m);
  writeLogLine("%s", kSyncBanner);
  writeLogLine("信号变化消息：%s\n", escapeControlBytes(text).c_str());
  std::vector<std::string> fields = splitText(text, "|", false, true);
  fields.resize(3);
  if (toInt(fields[2]) < kFirstCurrentYear) {
    const ReplyParams reply = parts.replyParams(m.isUdp);
    sendSetTime(*m.peer, reply.generation, reply.mode, reply.port, parts.answerClock());
  }
  reportSync(parts, 6, m);
  writeLogLine("%s", kClosingLine);
}

void processConnectionCheck(PathParts& parts, const IncomingMessage& m) {
  const std::string text = syncPayloadText(m);
  writeLogLine("%s", kSyncBanner);
  writeLogLine("连接检查：%s\n", escapeControlBytes(text).c_str());
  reportSync(parts, 4, m);
  const ReplyParams reply = parts.replyParams(m.isUdp);
  sendConnectionCheckReply(*m.peer, reply.mode, reply.port);
  parts.services().learnGlobalId(text);
  writeLogLine("%s", kClosingLine);
}

void processRightsRequest(PathParts& parts, const IncomingMessage& m) {
  const std::string text = syncPayloadText(m);
  writeLogLine("%s", kSyncBanner);
  writeLogLine("权限同步请求：%s\n", escapeControlBytes(text).c_str());
  std::vector<uint8_t> packet;
  const int n = parts.services().getRights(text, packet);
  if (n > 0 && static_cast<std::size_t>(n) <= packet.size()) {
    const ReplyParams reply = parts.replyParams(m.isUdp);
    sendMessageReply(frameRecordFlag(m.bytes), *m.peer, reply.generation, reply.mode, reply.port,
                     packet.data(), static_cast<std::size_t>(n), kRightsPacket);
  }
  writeLogLine("%s", kClosingLine);
}

void processRightsResult(PathParts& parts, const IncomingMessage& m) {
  const std::string text = syncPayloadText(m);
  writeLogLine("%s", kSyncBanner);
  writeLogLine("权限同步结果：%s\n", escapeControlBytes(text).c_str());
  const int r = parts.services().ackRights(text);
  if (r >= 0) {
    const uint8_t result = r <= 255 ? static_cast<uint8_t>(r) : 1;
    const ReplyParams reply = parts.replyParams(m.isUdp);
    sendMessageReply(frameRecordFlag(m.bytes), *m.peer, reply.generation, reply.mode, reply.port,
                     &result, 1, kRightsResult);
  }
  writeLogLine("%s", kClosingLine);
}

void processTimeRequest(PathParts& parts, const IncomingMessage& m) {
  const std::string text = syncPayloadText(m);
  writeLogLine("%s", kSyncBanner);
  writeLogLine("设备授时请求：设备时间=%s，电脑当前时间=%s\n", escapeControlBytes(text).c_str(),
               localTimeText().c_str());
  const ReplyParams reply = parts.replyParams(m.isUdp);
  sendSetTime(*m.peer, reply.generation, reply.mode, reply.port, parts.answerClock());
  writeLogLine("%s", kClosingLine);
}

void processUnknownReport(PathParts& parts, const IncomingMessage& m) {
  writeLogLine("%s", kUnknownBanner);
  if (parts.own().saveBadPackage != 0) writeBadPackage(m.bytes, m.length, m.number, "unknown");
  writeLogLine("%s", kClosingLine);
}

}  // namespace tavok
