#include "service/receive/ReceiveStep.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "service/Msg.h"
#include "service/receive/Framing.h"
#include "service/receive/InjectedDataFile.h"
#include "service/rights/RightsFiles.h"
#include "service/services.h"
#include "utility/config/Config.h"
#include "utility/config/ReadOnceSettings.h"
#include "utility/log/RunLog.h"
#include "utility/net/DataItem.h"
#include "utility/net/DgramEndPointBase.h"
#include "utility/net/InetAddressText.h"
#include "utility/net/SendPath.h"
#include "utility/net/SocketBase.h"
#include "utility/net/StreamEndPointBase.h"
#include "utility/net/StreamManager.h"
#include "utility/parsing/PacketDumps.h"
#include "utility/text/PathHelpers.h"
#include "utility/text/TextHelpers.h"
#include "utility/wire/DeviceFrame.h"

namespace tavok {

namespace {

constexpr char kInjectedDataFile[] = ".\\socket-msg.txt";
constexpr int kHeartbeatType = 4;
constexpr int kHeartbeatPayloadLimit = 511;

constexpr SettingAt kHostOnce{SettingMoment::Once, SettingFile::Host};
constexpr SettingKey<ReceiveSettings> kReceiveRows[] = {
    intKey(kHostOnce, "net", "empty-msg-as-null-msg", 1, &ReceiveSettings::emptyMsgAsNull),
    intKey(kHostOnce, "net", "recv-null-max-times", 30, &ReceiveSettings::recvNullMaxTimes),
    intKey(kHostOnce, "net", "max-cache-package-count", 100,
           &ReceiveSettings::maxCachePackageCount),
};

constexpr SettingAt kModuleOnce{SettingMoment::Once, SettingFile::Module};
constexpr SettingKey<DispatchSettings> kDispatchRows[] = {
    intKey(kModuleOnce, "net", "save-package", 0, &DispatchSettings::savePackage),
    intKey(kModuleOnce, "net", "thread-cnt", 3, &DispatchSettings::threadCnt),
};

ReceiveSettings loadReceiveSettings() {
  ReceiveSettings s;
  readSettings(receiveSettingKeys(), s);
  return s;
}

DispatchSettings loadDispatchSettings() {
  DispatchSettings s;
  readSettings(dispatchSettingKeys(), s);
  return s;
}

ReadOnceSettings<ReceiveSettings>& receiveSettings() {
  static ReadOnceSettings<ReceiveSettings> settings(loadReceiveSettings);
  return settings;
}

ReadOnceSettings<DispatchSettings>& dispatchSettings() {
  static ReadOnceSettings<DispatchSettings> settings(loadDispatchSettings);
  return settings;
}

// Rights are waiting for a controller when its pending or processing rights
// file is not empty. The id names a file, so an id that fails the rights
// synchronisation's key check is never looked up.
bool rightsWaitingFor(const std::string& deviceId) {
  if (deviceId.empty()) return false;
  if (!isValidRightsKey(deviceId)) {
    writeLogLine("网络通信：设备编号不是合法的文件名，不检查权限同步文件\n");
    return false;
  }
  return rightsWaiting(deviceId);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Made when the library is loaded, so that it is destroyed only after the
// stop at the process's end has ended the reactor thread that looks at it.
InjectedDataFile gInjectedData(kInjectedDataFile);

// Injected receive data: ".\socket-msg.txt" holds bytes as "%02x" with a
// separator after each; they replace everything held, and the file is
// deleted. Returns false when there is no such file.
bool injectReceiveData(SocketBase& endpoint, ssize_t& n) {
  if (!gInjectedData.present()) return false;
  endpoint.clearBuffer();
  const std::string text = readFile(kInjectedDataFile, "rb");
  int count = 0;
  for (std::size_t i = 0; i + 1 < text.size() && count < kReceiveBufferSize; i += 3)
    endpoint.recvBuffer[count++] =
        static_cast<uint8_t>(hexDigit(text[i]) * 16 + hexDigit(text[i + 1]));
  if ((text.size() + 1) / 3 > std::size_t(kReceiveBufferSize))
    writeLogLine("网络通信：注入的数据超过缓冲区，只取前%d字节\n", kReceiveBufferSize);
  endpoint.recvLength = count;
  n = count;
  platform::removeFile(kInjectedDataFile);
  return true;
}

// A connection check carries the short id in field 0 and the device id in
// field 5: the connection becomes the device's one registered connection.
void takeHeartbeatIds(SocketBase& endpoint, const std::string& peerText, const uint8_t* unit,
                      int length) {
  int payload = framePayloadLength(unit);
  if (payload > kHeartbeatPayloadLimit) payload = kHeartbeatPayloadLimit;
  if (payload > length - kDeviceFrameHeader) payload = length - kDeviceFrameHeader;
  std::vector<std::string> fields =
      splitText(std::string(reinterpret_cast<const char*>(unit) + kDeviceFrameHeader, payload), "|",
                false, true);
  if (fields.size() >= 6 && !fields[5].empty())
    StreamManager::instance()->setIds(&endpoint, peerText, fields[5], fields[0]);
}

void savePackage(const uint8_t* unit, int length) {
  writePacketDump(formatString("msg-%08u.bin", packageSequence()), unit,
                  static_cast<std::size_t>(length));
}

// What the framing does with one endpoint's units.
class EndpointSink : public FramingSink {
 public:
  EndpointSink(SocketBase& endpoint, const ACE_INET_Addr& peer, const std::string& peerText,
               MessageSink& messages)
      : endpoint_(endpoint), peer_(peer), peerText_(peerText), messages_(messages) {}

  void touch() override { endpoint_.touch(peerText_); }

  void answerKeepAlive() override {
    writeLogLine("-------------------------同步消息--------------------------\n");
    const bool waiting = rightsWaitingFor(endpointGlobalId(endpoint_, peerText_));
    writeLogLine("连接检查-单字节%s\n", waiting ? "-软件服务检查到有权限要同步" : "");
    sendSingleByte(&endpoint_, peer_, waiting ? 0xCB : 0xC9);
    writeLogLine("-----------------------------------------------------------\n");
  }

  bool isAwaitingReply() override { return endpoint_.isAwaitingReply(); }

  void queueAnswer(const uint8_t* frame, int length) override {
    auto item = std::make_unique<DataItem>();
    std::memcpy(item->data + DataItem::kFrameOffset, frame, static_cast<std::size_t>(length));
    item->length = length + DataItem::kFrameOffset;
    item->peer = peerText_;
    endpoint_.pushData(std::move(item));
  }

  void dispatch(const uint8_t* unit, int length, bool isHttp) override {
    countPackage(length);
    if (length >= kDeviceFrameHeader && unit[0] == kDeviceFrameMark &&
        frameKind(unit) == kHeartbeatType)
      takeHeartbeatIds(endpoint_, peerText_, unit, length);
    const DispatchSettings settings = dispatchSettings().get();
    if (settings.savePackage) savePackage(unit, length);
    if (settings.threadCnt > 0) {
      enqueue(unit, length, isHttp);
    } else {
      // Inline on the reactor thread: the framing's copy of the unit carries
      // the zero byte behind it that processMessage promises its paths.
      messages_.process(unit, length, peerText_, peer_, endpoint_.isUdp, isHttp, packageSequence());
    }
    endpoint_.afterMessage(&peer_);
  }

 private:
  void enqueue(const uint8_t* unit, int length, bool isHttp) {
    auto msg = std::make_unique<Msg>();
    msg->setData(unit, length);
    msg->setPeer(peerText_.c_str(), peer_);
    msg->isUdp = endpoint_.isUdp ? 1 : 0;
    msg->isHttp = isHttp ? 1 : 0;
    msg->number = packageSequence();
    messages_.stage(std::move(msg), staged_);
  }

 public:
  // The read's messages go to the workers together.
  ~EndpointSink() override {
    if (!staged_.empty()) messages_.enqueueStaged(staged_);
  }

 private:
  Msg_Thread_Pool::Staged staged_;

  SocketBase& endpoint_;
  const ACE_INET_Addr& peer_;
  const std::string& peerText_;
  MessageSink& messages_;
};

// Counts an empty read; -1 once there were too many in a row.
int emptyRead(SocketBase& endpoint, const ReceiveSettings& settings, const std::string& peerText) {
  const int error = errno;
  ++endpoint.emptyReadCount;
  if (endpoint.emptyReadCount > settings.recvNullMaxTimes) {
    writeLogLine("未收到任何数据(%d次,err=%d,INT=%d)，关闭通信句柄。对端=%s\n",
                 settings.recvNullMaxTimes, error, 4, peerText.c_str());
    return -1;
  }
  writeLogLine("未收到任何数据(%d次)\n", endpoint.emptyReadCount);
  return 0;
}

}  // namespace

std::span<const SettingKey<ReceiveSettings>> receiveSettingKeys() { return kReceiveRows; }
std::span<const SettingKey<DispatchSettings>> dispatchSettingKeys() { return kDispatchRows; }

int receiveData(SocketBase& endpoint, const ACE_INET_Addr& peer, MessageSink& messages) {
  const std::string peerText = addressText(peer);
  if (debugOutput()) writeLogLine("网络通信：从地址%s接收数据\n", peerText.c_str());
  const ReceiveSettings settings = receiveSettings().get();
  if (endpoint.recvLength >= kReceiveBufferSize) endpoint.clearBuffer();
  const std::size_t room = std::size_t(kReceiveBufferSize - endpoint.recvLength);
  // Through the endpoint, not the socket: a datagram endpoint's recv hands
  // out the datagram its handle_input has already read and stored, a TCP
  // endpoint's reads the socket. Keep the indirection; both kinds share
  // this step.
  ssize_t n = endpoint.recv(endpoint.recvBuffer + endpoint.recvLength, room,
                            endpoint.isUdp ? nullptr : &endpoint.endpointTimeout);
  if (debugOutput())
    writeLogLine("网络通信：从地址%s接收数据=>收到%d字节\n", peerText.c_str(), int(n));
  const bool injected = injectReceiveData(endpoint, n);
  // A TCP read of 0 bytes with room in the buffer is the peer's close.
  if (n == 0 && !injected && !endpoint.isUdp) return -1;
  if (n < 0 || (n == 0 && settings.emptyMsgAsNull)) return emptyRead(endpoint, settings, peerText);
  if (endpoint.emptyReadCount != 0) {
    writeLogLine("未读到数据%d次后恢复正常，收到%d字节\n", endpoint.emptyReadCount, int(n));
    endpoint.emptyReadCount = 0;
  }
  if (!injected) endpoint.recvLength += int(n);
  EndpointSink sink(endpoint, peer, peerText, messages);
  frameBuffer(endpoint.recvBuffer, endpoint.recvLength, endpoint.isUdp, sink,
              settings.maxCachePackageCount);
  return 0;
}

std::string endpointGlobalId(SocketBase& endpoint, const std::string& peerText) {
  if (auto* dgram = dynamic_cast<DgramEndPointBase*>(&endpoint)) return dgram->globalIdOf(peerText);
  if (auto* stream = dynamic_cast<StreamEndPointBase*>(&endpoint))
    return stream->remote() == peerText ? stream->globalId() : std::string();
  return {};
}

}  // namespace tavok
