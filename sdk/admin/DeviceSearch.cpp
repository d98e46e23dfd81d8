#include "sdk/admin/DeviceSearch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sdk/CallResultText.h"
#include "sdk/admin/DeviceSend.h"
#include "sdk/reports/HostCallbacks.h"
#include "utility/net/AddressHelpers.h"
#include "utility/wire/CommandPacket.h"
#include "utility/base/RunLog.h"
#include "utility/base/TextHelpers.h"

namespace tavok {

namespace {

constexpr uint8_t kSearchCommand = 0x02;
constexpr int kNameLength = 32;
constexpr int kNameOffset = 33;
constexpr int kIpOffset = 54;
constexpr int kPortOffset = 70;
constexpr int kNumberHigh = 75;
constexpr int kNumberLow = 77;
constexpr int kSerialOffset = 84;
constexpr int kLayoutFlags = 132;
constexpr uint8_t kLayoutMask = 0x30;
constexpr uint8_t kNewerLayout = 0x10;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
int32_t le32(const uint8_t* p) {
  return int32_t(uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0]);
}

uint8_t layoutOf(const uint8_t* reply) { return reply[kLayoutFlags] & kLayoutMask; }

std::string deviceName(const uint8_t* reply, int length) {
  int n = std::min<int>(reply[kNameLength], length - kNameOffset);
  const char* name = reinterpret_cast<const char*>(reply + kNameOffset);
  return std::string(name, strnlen(name, std::max(n, 0)));
}

}  // namespace

std::string deviceSerialText(const uint8_t* reply) {
  const char* serial = reinterpret_cast<const char*>(reply + kSerialOffset);
  std::string digits(serial, strnlen(serial, 16));
  bool allDigits = digits.size() == 16 &&
                   digits.find_first_not_of("0123456789") == std::string::npos;
  if (allDigits && layoutOf(reply) == 0) return digits;
  return formatString("%08u%08u", be32(reply + kSerialOffset) % 100000000u,
                      be32(reply + kSerialOffset + 4) % 100000000u);
}

std::string searchReplyText(const uint8_t* reply, int length, const std::string& sender) {
  bool newer = layoutOf(reply) == kNewerLayout;
  int32_t first = le32(reply + (newer ? 232 : 156));
  int32_t second = le32(reply + (newer ? 224 : 148));
  int32_t third = le32(reply + (newer ? 236 : 160));
  std::string number = std::to_string(reply[kNumberHigh] * 256 + reply[kNumberLow]);
  std::string ip = formatString("%d.%d.%d.%d", reply[kIpOffset], reply[kIpOffset + 1],
                                reply[kIpOffset + 2], reply[kIpOffset + 3]);
  int port = reply[kPortOffset] << 8 | reply[kPortOffset + 1];
  return deviceName(reply, length) + "|" + number + "|" + ip + ":" +
         std::to_string(port) + "|" + deviceSerialText(reply) + "|" + std::to_string(first) +
         "|" + std::to_string(second) + "|" + std::to_string(third) + "|" + sender;
}

void reportSearchReply(const uint8_t* reply, int length, const std::string& sender) {
  if (length < kSearchReplyMinimum) {
    writeLogLine("搜索应答过短（%d字节），已忽略：%s\n", length, sender.c_str());
    return;
  }
  runCallbackSequence(kFindDeviceKind, "CBC_FIND_DEV", searchReplyText(reply, length, sender));
}

std::string searchDevices(const CommandParams& params) {
  DeviceAddress to{ipToUint(params[0]), static_cast<uint16_t>(std::atoi(params[1].c_str()))};
  setSearchAddress(to);
  CommandPacket33 packet(kSearchCommand, frame::kAnyDevice);
  packet.checksum();
  sendToDevice(packet.bytes(), packet.size(), to);
  return resultText::kAckSuccess;
}

}  // namespace tavok
