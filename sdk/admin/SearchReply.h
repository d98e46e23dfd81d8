#pragma once
#include <cstdint>
#include <string>

namespace tavok {

// A controller's answer to the device search (reply code 0x03): its fields
// decoded into the text the host gets as CBC_FIND_DEV.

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

}  // namespace tavok
