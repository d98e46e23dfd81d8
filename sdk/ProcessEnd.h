#pragma once

namespace tavok {

// Has `stop` run when the process ends (a return from main, exit()) or the
// library is unloaded, before the objects a running service uses are
// destroyed. Called at every start; `stop` runs on the thread that ends the
// process, whose own thread_local objects may already be gone, once per
// arming, and must do nothing when the service has already stopped. Any
// thread.
void armStopAtProcessEnd(void (*stop)());

}  // namespace tavok
