#pragma once
#include "service/ServiceHooks.h"
#include "utility/config/ProcessSettings.h"

namespace tavok {

// The host reports handed to the door service at start. Both build the
// report text of the message's kind, run the callback sequence over the
// three slots and return the last slot's value (0 with
// [options] force-callback-return0 set in loadTime, the process's load-time
// settings; the default). Neither reads past
// length bytes of the frame. A record the message processor has parsed
// already (parsed) is not parsed again when it was parsed from the bytes
// and the sender text the report would parse; its parse's run-log lines
// are written again in its place. A parse of their own uses parser.

// DeviceFrame types 1, 2 and 3 as CBC_LOG_EVENT, CBC_LOG_CARD and
// CBC_LOG_2ND; any other type: no call, 0. 0 when no slot is filled.
int reportRecord(const LoadTimeSettings& loadTime, const ACE_INET_Addr& remote,
                 const uint8_t* frame, int length, int isHttp, const ReportParser& parser,
                 const ParsedRecord* parsed = nullptr);
// Types 6, 4 and 5 (the payload text) and 0 (a card-swipe text) as SyncMsg
// 11, 12, 13 and 14; any other type: no call. -1 when no slot was called.
// isUdp is not used.
int reportSyncMessage(const LoadTimeSettings& loadTime, int type, const uint8_t* frame, int length,
                      const char* peer, bool isUdp, int isHttp, const ReportParser& parser,
                      const ParsedRecord* parsed = nullptr);

}  // namespace tavok
