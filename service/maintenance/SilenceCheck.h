#pragma once
#include <ace/Time_Value.h>

namespace tavok {

// Closes every registered connection silent for longer than timeoutSeconds
// at now (exactly the timeout stays). Works on a copy of the registry, so
// the registry lock is not held while it logs and closes. Any thread.
void closeSilentConnections(int timeoutSeconds, const ACE_Time_Value& now);

}  // namespace tavok
