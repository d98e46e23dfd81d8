#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "utility/parsing/MsgRecord.h"

namespace tavok {

class ReportParser;

// One parse of a received record, shared by the message processor and the
// host report so that the record is parsed once. It keeps what the record
// was parsed from and the run-log lines the parse wrote: the report writes
// them again where its own parse used to write them, so the log stays as
// it was.
class ParsedRecord {
 public:
  // Parses length bytes (a zero byte follows them) from sender with the
  // parser and the user table's lookup; sender and users are the caller's
  // and outlive this object.
  ParsedRecord(const ReportParser& parser, const char* bytes, std::size_t length,
               const std::string& sender, bool isHttp, const UserLookupFn& users);
  ParsedRecord(const ParsedRecord&) = delete;
  ParsedRecord& operator=(const ParsedRecord&) = delete;

  // Whether parsing length bytes from sender would give this record.
  bool sameParse(std::size_t length, const std::string& sender, bool isHttp) const;
  // The lines the parse wrote, written again.
  void writeParseLines() const;
  // The lookup the record was parsed with, for a parse of its own.
  const UserLookupFn& users() const { return *users_; }

  // The processor goes on with the record; the report reads it before the
  // processor changes it.
  MsgRecord& record() { return record_; }
  const MsgRecord& record() const { return record_; }

 private:
  std::vector<std::string> parseLines_;  // filled while record_ is parsed
  MsgRecord record_;
  std::size_t length_;
  const std::string* sender_;
  const UserLookupFn* users_;
  bool isHttp_;
};

}  // namespace tavok
