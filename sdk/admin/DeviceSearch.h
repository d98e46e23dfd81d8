#pragma once
#include <cstdint>
#include <string>

#include "sdk/HostCommand.h"

namespace tavok {

// Device search: the search frame goes to a given (or broadcast) address,
// and every answer (a SearchReply) is reported to the host as CBC_FIND_DEV.

inline constexpr int kSearchReplySize = 649;
// The shortest answer that holds every field the report reads.
inline constexpr int kSearchReplyMinimum = 240;
inline constexpr int kFindDeviceKind = 9;

// The serial text of an answer: the 16 digits at 84 when they are all
// digits and the layout flags are 0, else "%08u%08u" of the big-endian
// words at 84 and 88, each modulo 100,000,000.
std::string deviceSerialText(const uint8_t* reply);

// "name|number|ip:port|serial|n1|n2|n3|sender" of an answer of length
// (at least kSearchReplyMinimum) bytes.
std::string searchReplyText(const uint8_t* reply, int length, const std::string& sender);

// Reports one answer through the callback sequence (kind 9); a shorter
// answer is logged and ignored.
void reportSearchReply(const uint8_t* reply, int length, const std::string& sender);

// cmdcode 82: [0] destination address, [1] port. Sends the search frame on
// the administration socket and answers "OK-ACKOK-Success" at once.
std::string searchDevices(const CommandParams& params);

}  // namespace tavok
