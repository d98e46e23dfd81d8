#include "sdk/ProcessEnd.h"

#include <atomic>
#include <cstdlib>

namespace tavok {

// The order at the end of the process, as glibc runs it, and why the stop
// comes first:
// 1. exit() (a return from main calls it) first destroys the thread_local
//    objects of the thread that calls it: the code-page converters, the
//    send batch. Nothing of the service may run on that thread afterwards.
// 2. Then the exit handlers and the destructors of static objects run, the
//    newest first: a function-local static is registered when it is first
//    made, so whatever the run made (the service object, the registry, the
//    connection pool, record storage, the read-once settings) would be
//    destroyed while the service threads still use it. The statics made
//    when the library was loaded go last of the library's (the run log's
//    writer stops then; its state is never destroyed).
// 3. Last, the libraries' own finalisers.
// dlclose runs the library's share of 2 and 3, when glibc unloads it at all
// (it keeps a library loaded while a live thread holds thread_local objects
// of it, and the converters are such objects).
//
// So every start registers the stop as an exit handler, which puts it
// before everything made until then, and leaves a guard in the starting
// thread's thread_local storage. The guard is destroyed in step 1 when the
// process ends on that thread (or when the thread ends), and registers the
// stop once more: registered during step 1 it is the newest handler of all
// and runs before any static of the run is destroyed. When the process ends
// on another thread, the handler of the start runs: the objects each start
// makes before arming (sdk/Process) are still there, statics first
// made after that start are already gone.
namespace {

std::atomic<void (*)()> gStop{nullptr};

void stopAtExit() {
  if (void (*stop)() = gStop.load()) stop();
}

struct StopGuard {
  bool armed = false;
  ~StopGuard() {
    if (armed) std::atexit(stopAtExit);
  }
};

}  // namespace

void armStopAtProcessEnd(void (*stop)()) {
  gStop.store(stop);
  std::atexit(stopAtExit);
  thread_local StopGuard guard;
  guard.armed = true;
}

}  // namespace tavok
