#include "sdk/ReplyTimeout.h"

#include "sdk/CallResultText.h"
#include "utility/text/TextHelpers.h"

namespace tavok {

std::atomic<int32_t> replyTimeoutMs{kDefaultReplyTimeoutMs};

std::string setReplyTimeout(const CommandParams& params) {
  // at(0) would throw on an empty list; the command table's minimum of one field rules that out.
  int32_t value = toInt(params.at(0));
  if (value < 1) {
    replyTimeoutMs.store(kDefaultReplyTimeoutMs);
    return resultText::kBadParameter;
  }
  replyTimeoutMs.store(value);
  return resultText::kSuccess;
}

}  // namespace tavok
