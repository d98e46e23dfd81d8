#pragma once
#include <string>

#include "sdk/CommandFields.h"
#include "sdk/admin/PendingReplies.h"

namespace tavok {

// How a controller's acknowledgement becomes the result text of its
// command.
enum class ResultRule {
  Success,            // "OK-ACKOK-Success"
  StatusDeviceError,  // status 0: "OK-ACKFAILED-Device error"
  StatusFailure,      // status 0: "OK-ACKOK-Failure"
  Clock,              // the controller's clock, or "OK-ACKFAILED-No data"
  Right,              // the rights line, or "OK-ACKFAILED-No data"
};

// The result text of one reply by the rule. The clock needs 6 BCD bytes of
// data and the rights line a 4-byte sequence and one rights entry; a reply
// with status 0, fewer bytes or fields that give no text answers
// "OK-ACKFAILED-No data". The rights line's card is cut to 24 bits with
// [options] force-3byte-card of fields.
std::string adminResultText(ResultRule rule, const AdminReplyData& reply,
                            const CommandFieldSettings& fields);

}  // namespace tavok
