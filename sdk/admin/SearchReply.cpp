#include "sdk/admin/SearchReply.h"

#include <algorithm>
#include <cstring>

#include "sdk/reports/HostCallbacks.h"
#include "sdk/reports/ReportTexts.h"
#include "utility/codec/ByteOrder.h"
#include "utility/log/RunLog.h"
#include "utility/text/TextHelpers.h"

namespace tavok {

namespace {

// Offset of the byte that holds the name's length, not a length itself.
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

// Where the three little-endian counters stand in either layout.
struct CounterOffsets {
  // In the order they are reported, which differs from their order in the answer: the second
  // stands before the first.
  int first, second, third;
};
constexpr CounterOffsets kOlderCounters{156, 148, 160};
constexpr CounterOffsets kNewerCounters{232, 224, 236};

uint8_t layoutOf(const uint8_t* reply) { return reply[kLayoutFlags] & kLayoutMask; }

// Reported as signed: 0xFFFFFFFF appears as -1.
int32_t counterAt(const uint8_t* reply, int offset) { return int32_t(le32(reply + offset)); }

std::string deviceName(const uint8_t* reply, int length) {
  // The length byte is limited to what arrived: 250 in a 240-byte answer gives 207. The name also
  // ends at its first zero byte.
  int n = std::min<int>(reply[kNameLength], length - kNameOffset);
  const char* name = reinterpret_cast<const char*>(reply + kNameOffset);
  return reportFieldValue(std::string(name, strnlen(name, std::max(n, 0))));
}

}  // namespace

std::string deviceSerialText(const uint8_t* reply) {
  const char* serial = reinterpret_cast<const char*>(reply + kSerialOffset);
  // The field need not end in a zero byte, so the scan stops after 16.
  std::string digits(serial, strnlen(serial, 16));
  bool allDigits =
      digits.size() == 16 && digits.find_first_not_of("0123456789") == std::string::npos;
  if (allDigits && layoutOf(reply) == 0) return digits;
  // The word 0x12345678 is 305419896, which gives "05419896"; the padding keeps this form at 16
  // digits.
  return formatString("%08u%08u", be32(reply + kSerialOffset) % 100000000u,
                      be32(reply + kSerialOffset + 4) % 100000000u);
}

std::string searchReplyText(const uint8_t* reply, int length, const std::string& sender) {
  // Every layout value other than 0x10 uses the older offsets.
  const CounterOffsets& at = layoutOf(reply) == kNewerLayout ? kNewerCounters : kOlderCounters;
  // The two bytes are not adjacent; high 1 and low 2 give 258.
  std::string number = std::to_string(reply[kNumberHigh] * 256 + reply[kNumberLow]);
  std::string ip = formatString("%d.%d.%d.%d", reply[kIpOffset], reply[kIpOffset + 1],
                                reply[kIpOffset + 2], reply[kIpOffset + 3]);
  int port = be16(reply + kPortOffset);
  return deviceName(reply, length) + "|" + number + "|" + ip + ":" + std::to_string(port) + "|" +
         deviceSerialText(reply) + "|" + std::to_string(counterAt(reply, at.first)) + "|" +
         std::to_string(counterAt(reply, at.second)) + "|" +
         std::to_string(counterAt(reply, at.third)) + "|" + sender;
}

void reportSearchReply(const uint8_t* reply, int length, const std::string& sender) {
  // The furthest field is the newer layout's third counter, four bytes at 236, hence the minimum
  // of 240.
  if (length < kSearchReplyMinimum) {
    writeLogLine("搜索应答过短（%d字节），已忽略：%s\n", length, sender.c_str());
    return;
  }
  runCallbackSequence(kFindDeviceKind, "CBC_FIND_DEV", searchReplyText(reply, length, sender));
}

}  // namespace tavok
