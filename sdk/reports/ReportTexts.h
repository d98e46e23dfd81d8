#pragma once
#include <cstdint>
#include <string>

namespace tavok {

class MsgRecord;

// The "|"-separated texts the host receives. Each ends with "|" and the
// sender text. Built in a growing string: a text has no length limit. Inside
// a field every "|", CR and LF is replaced by a blank, so a text always has
// its fixed number of fields and is one line.

// Callback kinds.
inline constexpr int CBC_LOG_2ND = 1;
inline constexpr int CBC_LOG_CARD = 2;
inline constexpr int CBC_LOG_EVENT = 3;
inline constexpr int kSyncSignalChange = 11;
inline constexpr int kSyncConnectionCheck = 12;
inline constexpr int kSyncDeviceApplication = 13;
inline constexpr int kSyncCardSwipe = 14;

// CBC_LOG_EVENT and CBC_LOG_CARD: the frame's record flag ("%010u"), the
// card number, eight controller fields and the record's own flag ("%d").
std::string eventOrCardReportText(uint32_t frameFlag, const MsgRecord& record,
                                  const std::string& sender);
// CBC_LOG_2ND: the document's texts, an empty field, the controller fields.
std::string identityReportText(uint32_t frameFlag, const MsgRecord& record,
                               const std::string& sender);
// SyncMsg 14: "0000000000", the document's texts with its extra text, the
// controller fields with the message kinds.
std::string cardSwipeReportText(const MsgRecord& record, const std::string& sender);
// SyncMsg 11 to 13: at most the first 500 payload bytes, cut at a zero byte;
// the payload's own "|" stay, its CR and LF become blanks.
std::string payloadReportText(const uint8_t* payload, int payloadLength, const std::string& sender);

inline constexpr int kMaxReportedPayload = 500;

// One value as a report field holds it: up to its first zero byte, with every
// "|", CR and LF replaced by a blank.
std::string reportFieldValue(const std::string& value);

}  // namespace tavok
