#pragma once
#include <ace/INET_Addr.h>

#include <cstdint>

namespace tavok {

class ParsedRecord;
class ReportParser;

// The two report functions the door service calls to reach the host.
// Both read no further than the length they are given.

// A log report (DeviceFrame types 1, 2 and 3). Non-zero: the host took the
// record. parser: the run's, for a parse of the report's own. parsed (may
// be null): the processor's parse of the payload, used in place of a parse
// of its own when it was parsed from the same bytes.
using RecordReportHook = int (*)(const ACE_INET_Addr& remote, const uint8_t* frame, int length,
                                 int isHttp, const ReportParser& parser,
                                 const ParsedRecord* parsed);
// A synchronous message (DeviceFrame types 4, 5, 6) or, with type 0, a
// card-swipe text. peer may be null; parser and parsed as for a log report
// (type 0).
using SyncReportHook = int (*)(int type, const uint8_t* frame, int length, const char* peer,
                               bool isUdp, int isHttp, const ReportParser& parser,
                               const ParsedRecord* parsed);

}  // namespace tavok
