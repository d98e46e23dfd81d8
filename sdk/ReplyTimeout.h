#pragma once
#include <atomic>
#include <cstdint>

#include "sdk/CommandParams.h"

namespace tavok {

// How long a controller command waits for the controller's answer, in
// milliseconds. 5000 at load; changed only by cmdcode 91. Command waits read
// it afresh for every command.
inline constexpr int32_t kDefaultReplyTimeoutMs = 5000;
extern std::atomic<int32_t> replyTimeoutMs;  // Any thread.

// cmdcode 91: params[0] as a decimal number (toInt). Below 1 resets the wait
// to 5000 and answers "FAILED-NONE-Bad parameter".
std::string setReplyTimeout(const CommandParams& params);

}  // namespace tavok
