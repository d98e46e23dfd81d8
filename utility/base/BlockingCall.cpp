/*
 * Keeps the hook thread-local, so setting and running it need no lock.
 */
#include "utility/base/BlockingCall.h"

namespace tavok {

namespace {

thread_local void (*tHook)() = nullptr;

}  // namespace

void setBeforeBlockingHook(void (*hook)()) { tHook = hook; }

void beforeBlocking() {
  if (tHook != nullptr) tHook();
}

}  // namespace tavok
