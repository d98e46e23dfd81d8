#include "service/messages/DeviceApplication.h"

#include <cstring>
#include <mutex>

#include "service/MessageServices.h"
#include "service/messages/MessageBanners.h"
#include "service/messages/PathParts.h"
#include "service/messages/ProcessorSettings.h"
#include "service/messages/SyncMessages.h"
#include "utility/config/Config.h"
#include "utility/log/LogEscape.h"
#include "utility/log/RunLog.h"
#include "utility/net/InetAddressText.h"
#include "utility/net/SendPath.h"
#include "utility/text/TextHelpers.h"

namespace tavok {

namespace {

constexpr const char* kHostConfig = ".\\config.ini";
constexpr int kNumberAnswerPort = 65534;

// The read, add and write of [common] allocId, one step for the process.
std::mutex gAllocMutex;

int nextDeviceNumber() {
  std::lock_guard<std::mutex> lock(gAllocMutex);
  const int number = iniReadInt("common", "allocId", 10000, kHostConfig) + 1;
  iniWriteString("common", "allocId", intToText(number), kHostConfig);
  return number;
}

// "rawId=" followed by the number 1, at its first occurrence.
bool asksForNumber(const std::string& text) {
  const std::size_t at = text.find("rawId=");
  return at != std::string::npos && toInt(text.substr(at + 6)) == 1;
}

void allocateNumber(PathParts& parts, const IncomingMessage& m) {
  const std::string format = parts.allocIdResponse().get();
  if (!isAllocIdTemplateSafe(format)) {
    writeLogLine("ERROR：allocId-resp-cmd格式错误，不发送指令：%s\n", format.c_str());
    return;
  }
  const int number = nextDeviceNumber();
  const std::string command = formatString(format.c_str(), number, number % 100);
  sendTextCommand(*m.peer, command, kSendDatagramToPort, kNumberAnswerPort);
  writeLogLine("自动设置了IP地址为%s的设备的出厂板号=%d,指令=%s\n", m.peerText->c_str(), number,
               command.c_str());
  parts.services().speak(formatString("分配了%05d", number));
}

}  // namespace

void processDeviceApplication(PathParts& parts, const IncomingMessage& m) {
  const std::string text = syncPayloadText(m);
  writeLogLine("%s", kSyncBanner);
  writeLogLine("设备应用消息：%s\n", escapeControlBytes(text).c_str());
  if (parts.own().enableAllocId != 0 && asksForNumber(text)) allocateNumber(parts, m);
  SyncReportHook sync = parts.syncHook();
  if (sync != nullptr)
    sync(5, m.bytes, m.length, m.peerText->c_str(), m.isUdp, m.isHttp ? 1 : 0, parts.parser(),
         nullptr);
  writeLogLine("%s", kClosingLine);
}

}  // namespace tavok
