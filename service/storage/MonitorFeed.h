#pragma once
#include "utility/parsing/MsgRecord.h"

namespace tavok {

// The monitor feed ([mon] handle non-zero): the tab line of the record
// written to "<config folder>\tmp\<thread id>.txt" and moved over
// "<config folder>\msg.txt", so a reader sees the old line or the new one,
// never half of one. Any thread.
void writeMonitorFeed(const MsgRecord& record);

}  // namespace tavok
