#include "service/messages/ParsedRecord.h"

#include "utility/log/RunLog.h"
#include "utility/parsing/ReportParser.h"

namespace tavok {

namespace {

// The record and the lines its parse wrote.
MsgRecord parseKeepingLines(const ReportParser& parser, const char* bytes, std::size_t length,
                            const std::string& sender, bool isHttp, const UserLookupFn& users,
                            std::vector<std::string>& lines) {
  RunLogTranscript transcript;
  MsgRecord record(parser, bytes, length, sender, users, isHttp);
  lines = transcript.finish();
  return record;
}

}  // namespace

ParsedRecord::ParsedRecord(const ReportParser& parser, const char* bytes, std::size_t length,
                           const std::string& sender, bool isHttp, const UserLookupFn& users)
    : record_(parseKeepingLines(parser, bytes, length, sender, isHttp, users, parseLines_)),
      length_(length),
      sender_(&sender),
      users_(&users),
      isHttp_(isHttp) {}

// The bytes are not compared; the caller must know they are the same.
bool ParsedRecord::sameParse(std::size_t length, const std::string& sender, bool isHttp) const {
  return length == length_ && isHttp == isHttp_ && sender == *sender_;
}

void ParsedRecord::writeParseLines() const { writeLogMessages(parseLines_); }

}  // namespace tavok
