#include "sdk/admin/AdminResult.h"

#include "sdk/CallResultText.h"
#include "sdk/CommandFields.h"
#include "utility/text/TimeHelpers.h"
#include "utility/wire/RightsEntry.h"

namespace tavok {

namespace {

constexpr std::size_t kClockBytes = 6;
// A 4-byte sequence precedes the entry, and both are passed on to rightsEntryText.
constexpr std::size_t kRightBytes = 4 + RightsEntry::kSize;

std::string clockResult(const AdminReplyData& reply) {
  if (reply.status == 0 || reply.data.size() < kClockBytes) return resultText::kNoData;
  std::string clock = bcdDateTimeText(reply.data.data());
  return clock.empty() ? std::string(resultText::kNoData)
                       : resultWithData(resultText::kAckSuccess, clock);
}

std::string rightResult(const AdminReplyData& reply, const CommandFieldSettings& fields) {
  if (reply.status == 0 || reply.data.size() < kRightBytes) return resultText::kNoData;
  std::string line = rightsEntryText(reply.data.data(), fields.force3ByteCard != 0);
  return line.empty() ? std::string(resultText::kNoData)
                      : resultWithData(resultText::kAckSuccess, line);
}

}  // namespace

std::string adminResultText(ResultRule rule, const AdminReplyData& reply,
                            const CommandFieldSettings& fields) {
  switch (rule) {
    case ResultRule::Success:
      return resultText::kAckSuccess;
    case ResultRule::StatusDeviceError:
      return reply.status != 0 ? resultText::kAckSuccess : resultText::kDeviceError;
    case ResultRule::StatusFailure:
      return reply.status != 0 ? resultText::kAckSuccess : resultText::kAckFailure;
    case ResultRule::Clock:
      return clockResult(reply);
    case ResultRule::Right:
      return rightResult(reply, fields);
  }
  return resultText::kAckSuccess;
}

}  // namespace tavok
