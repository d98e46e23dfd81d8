#pragma once
#include <cstdint>
#include <string>

#include "sdk/admin/PendingReplies.h"

namespace tavok {

// Handles one datagram received on the administration socket (lengths below
// 1 are ignored): acknowledgements of waiting commands and device-search
// answers.
void processAdminReply(const uint8_t* data, int length, const std::string& sender);

// The reply handler for either road: logs the data, ignores anything that
// does not start with the reply header (sixteen 0xAA, eight 0xFF), reports
// search answers as CBC_FIND_DEV and hands every other reply to the waiting
// command it answers; a reply that answers none is logged and dropped.
void handleAdminReply(const uint8_t* data, int length, const std::string& sender, ReplyRoad road);

}  // namespace tavok
