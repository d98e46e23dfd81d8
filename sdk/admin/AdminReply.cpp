#include "sdk/admin/AdminReply.h"

#include <algorithm>

#include "sdk/admin/SearchReply.h"
#include "utility/codec/ByteOrder.h"
#include "utility/log/RunLog.h"
#include "utility/text/TextHelpers.h"
#include "utility/wire/CommandPacket.h"

namespace tavok {

namespace {

constexpr uint8_t kSearchReply = 0x03;

// The length test comes first because the two scans read 24 bytes.
bool hasReplyHeader(const uint8_t* data, int length) {
  if (length < 24) return false;
  return std::all_of(data, data + 16, [](uint8_t b) { return b == 0xAA; }) &&
         std::all_of(data + 16, data + 24, [](uint8_t b) { return b == 0xFF; });
}

}  // namespace

void processAdminReply(const uint8_t* data, int length, const std::string& sender) {
  handleAdminReply(data, length, sender, ReplyRoad::AdminSocket);
}

void handleAdminReply(const uint8_t* data, int length, const std::string& sender, ReplyRoad road) {
  if (data == nullptr || length < 1) return;
  writeLogLine("\nbuffer from %s dumped:\n%s", sender.c_str(), hexDump(data, length).c_str());
  if (!hasReplyHeader(data, length) || length < int(frame::kDataOffset)) return;
  int sequence = le16(data + frame::kSequenceOffset);
  writeLogLine("cmd rsp sequence = %d\n", sequence);
  uint8_t code = data[frame::kCommandOffset];
  if (code == kSearchReply) {
    reportSearchReply(data, length, sender);
    return;
  }
  if (!PendingReplies::instance().deliver(data, length, sender, road))
    writeLogLine("应答未匹配任何等待的命令，已丢弃：code=0x%02X sequence=%d from %s\n", code,
                 sequence, sender.c_str());
}

}  // namespace tavok
