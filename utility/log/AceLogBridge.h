#pragma once

namespace tavok {

// Routes the reactor framework's own log output (ACE_DEBUG, ACE_ERROR, ...)
// into the run log instead of standard error. Process-wide; install at
// service start, remove before the library is unloaded.
void installAceLogBridge();
void removeAceLogBridge();

}  // namespace tavok
