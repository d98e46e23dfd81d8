// A message that is not a DeviceFrame: a card-swipe text. Parsed, reported
// to the host (SyncMsg 14), run through the verification chain and
// acknowledged with 0x4A.
#include "service/messages/CardSwipePath.h"

#include "service/messages/BadPackageDump.h"
#include "service/messages/MessageBanners.h"
#include "service/messages/ParsedRecord.h"
#include "service/messages/PathParts.h"
#include "service/messages/ProcessorSettings.h"
#include "service/services.h"
#include "service/verify/VerificationChain.h"
#include "utility/codec/CodePages.h"
#include "utility/log/RunLog.h"
#include "utility/net/SendPath.h"
#include "utility/parsing/MsgRecord.h"
#include "utility/text/TextHelpers.h"
#include "utility/wire/DeviceFrame.h"

namespace tavok {

namespace {

constexpr std::size_t kMinCardNumber = 8;

void debugLine(const char* line) {
  if (debugOutput()) writeLogLine("%s", line);
}

// A message that starts like a DeviceFrame (0xC8 and no GB2312 character)
// but is not one: a broken frame, never a card-swipe text.
bool isBrokenFrame(const IncomingMessage& m) {
  return m.length >= 1 && m.bytes[0] == kDeviceFrameMark &&
         (m.length < 2 || !isGb2312Pair(m.bytes));
}

void refuseInvalid(const PathParts& parts, const IncomingMessage& m) {
  writeLogLine("%s", kBadMessageBanner);
  if (parts.own().saveBadPackage != 0) writeBadPackage(m.bytes, m.length, m.number, "invalid");
  writeLogLine("非法数据包，长度=%d，数据=%s\n", m.length, hexDump(m.bytes, m.length).c_str());
  writeLogLine("%s", kClosingLine);
}

int reportToHost(PathParts& parts, const IncomingMessage& m, const ParsedRecord& parsed) {
  SyncReportHook sync = parts.syncHook();
  if (sync == nullptr) return -1;
  debugLine("DEBUG：开始调用应用同步处理回调函数\n");
  const int answer = sync(0, m.bytes, m.length, m.peerText->c_str(), m.isUdp, m.isHttp ? 1 : 0,
                          parts.parser(), &parsed);
  debugLine("DEBUG：结束调用应用同步处理回调函数\n");
  return answer;
}

}  // namespace

void processCardSwipe(PathParts& parts, const IncomingMessage& m) {
  writeLogLine("%s", kSyncBanner);
  if (isBrokenFrame(m)) {
    refuseInvalid(parts, m);
    return;
  }
  ParsedRecord parsed(parts.parser(), reinterpret_cast<const char*>(m.bytes),
                      static_cast<std::size_t>(m.length), *m.peerText, m.isHttp, parts.users());
  MsgRecord& record = parsed.record();
  if (!record.valid) {
    refuseInvalid(parts, m);
    return;
  }
  debugLine("DEBUG：数据格式合法\n");
  int hostAnswer = reportToHost(parts, m, parsed);
  if (record.cardNo.size() < kMinCardNumber) {
    writeLogLine("ERROR：忽略长度小于8字节的消息[卡号<8]\n");
    if (parts.own().saveBadPackage != 0) writeBadPackage(m.bytes, m.length, m.number, "idsize");
    return;
  }
  const ReplyParams reply = parts.replyParams(m.isUdp);
  hostAnswer = parts.chain().verifyCardSwipe(record, m, reply, hostAnswer);
  if (record.recordFlag != 0 && hostAnswer == 0)
    sendRecordAck(record.recordFlag, *m.peer, reply.mode, reply.port);
  writeLogLine("%s", kClosingLine);
}

}  // namespace tavok
