#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "service/storage/RecordDatabase.h"
#include "utility/parsing/MsgRecord.h"

namespace tavok {

// Bounds of each record's GET: the whole exchange, and the answer's body.
inline constexpr std::chrono::seconds kUploadDeadline{10};
inline constexpr uint64_t kLongestUploadAnswer = 1024 * 1024;

// Sends each record, in order, as one GET of the address made from the
// template ([common] save-rec-url, RecordTemplate.h) with these texts, each
// percent-encoded byte by byte (GBK bytes as %XX, unreserved characters as
// they are): card number, time text, the open-door text, device id, door,
// reader, direction, info, then thirteen empty texts. The address keeps at
// most 1,023 characters. A record is sent when the server answered with
// status 200 and removed from records; the first that is not ends the
// upload: the outcome is unreachable and records holds it and those after
// it, for the retry. A GET that has not ended within kUploadDeadline, or
// whose answer is longer than kLongestUploadAnswer, is one not answered.
// Any thread.
StoreOutcome uploadRecords(std::vector<MsgRecord>& records, const std::string& urlTemplate);

}  // namespace tavok
