#include "service/messages/LogReports.h"

#include <ctime>

#include "service/MessageServices.h"
#include "service/messages/MessageBanners.h"
#include "service/messages/ParsedRecord.h"
#include "service/messages/PathParts.h"
#include "service/messages/ProcessorSettings.h"
#include "utility/config/Config.h"
#include "utility/config/ProcessSettings.h"
#include "utility/log/LogEscape.h"
#include "utility/log/RunLog.h"
#include "utility/net/SendPath.h"
#include "utility/parsing/MsgRecord.h"
#include "utility/text/TextHelpers.h"
#include "utility/wire/ControllerVocabulary.h"
#include "utility/wire/DeviceFrame.h"

namespace tavok {

namespace {

// Passed to sendMessageReplyText as the command of the reply.
constexpr uint8_t kAcknowledge = 0x44;

void logDetail(int kind, uint32_t flag, const MsgRecord& r) {
  const std::string deviceText = escapeControlBytes(r.info);
  const std::string card = escapeControlBytes(r.cardNo);
  const char* device = deviceText.c_str();
  switch (kind) {
    case 1:
      writeLogLine("异步详细信息：记录标志=%010u,设备=%s,事件变化日志,%s\n", flag, device,
                   card.c_str());
      break;
    case 2:
      writeLogLine("异步详细信息：记录标志=%010u,设备=%s,条码及卡号=%s\n", flag, device,
                   card.c_str());
      break;
    case 3:
      writeLogLine("异步详细信息：记录标志=%010u,设备=%s,身份证信息=%s,%s\n", flag, device,
                   card.c_str(), escapeControlBytes(r.name).c_str());
      break;
    default:
      writeLogLine("异步详细信息：记录标志=%010u,设备=%s,操作日志,%s\n", flag, device,
                   commandName(toInt(r.cardNo)).c_str());
      break;
  }
}

// save-asyn-rec: 1 every record, 2 those whose own flag is 1, else none.
bool shouldSave(const MsgRecord& record) {
  const int rule = saveAsyncRecordSetting();
  return rule == 1 || (rule == 2 && record.recordFlag == 1);
}

std::string receivedRemark() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The prefix and the 19 characters of the time must fit here: strftime leaves the contents
  // undefined when they do not.
  char text[64];
  std::strftime(text, sizeof text, "异步日志接收于%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

void processLogReport(PathParts& parts, const IncomingMessage& m) {
  const int kind = frameKind(m.bytes);
  const uint32_t flag = frameRecordFlag(m.bytes);
  writeLogLine("%s", kAsyncBanner);
  ParsedRecord parsed(parts.parser(), reinterpret_cast<const char*>(m.bytes + kDeviceFrameHeader),
                      static_cast<std::size_t>(m.length - kDeviceFrameHeader), *m.peerText,
                      m.isHttp, parts.users());
  MsgRecord& record = parsed.record();
  logDetail(kind, flag, record);

  RecordReportHook report = parts.reportHook();
  const int hostResult = report != nullptr ? report(*m.peer, m.bytes, m.length, m.isHttp ? 1 : 0,
                                                    parts.parser(), &parsed)
                                           : 0;
  if (hostResult == 0) {
    // Saved before the acknowledgement, so that a record the controller
    // was told is taken is in the journal already.
    MessageServices& services = parts.services();
    if ((kind == 2 || kind == 3) && shouldSave(record)) {
      record.remark = receivedRemark();
      services.storeRecord(record);
    }
    if (kind == 2 && appId() == 2) {
      if (debugOutput()) writeLogLine("DEBUG：app2保存记录\n");
      services.storeRecord(record);
    }
    const ReplyParams reply = parts.replyParams(m.isUdp);
    sendMessageReplyText(flag, *m.peer, reply.generation, reply.mode, reply.port, std::string(),
                         kAcknowledge);
  }
  writeLogLine("%s", kClosingLine);
}

}  // namespace tavok
