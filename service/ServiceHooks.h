#pragma once
#include <ace/INET_Addr.h>

#include <cstdint>

namespace tavok {

// The two report functions the door service calls to reach the host.
// Both read no further than the length they are given.

// A log report (DeviceFrame types 1, 2 and 3). Non-zero: the host took the
// record.
using RecordReportHook = int (*)(const ACE_INET_Addr& remote, const uint8_t* frame, int length,
                                 int isHttp);
// A synchronous message (DeviceFrame types 4, 5, 6) or, with type 0, a
// card-swipe text. peer may be null.
using SyncReportHook = int (*)(int type, const uint8_t* frame, int length, const char* peer,
                               bool isUdp, int isHttp);

}  // namespace tavok
