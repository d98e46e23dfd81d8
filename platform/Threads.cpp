/*
 * Asks the system for thread and process ids and pauses the calling thread.
 */
#include "platform/Threads.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace platform {

int32_t threadId() {
  // Kept per thread, so only a thread's first call makes the system call.
  thread_local const int32_t id = static_cast<int32_t>(::syscall(SYS_gettid));
  return id;
}

int32_t processId() { return static_cast<int32_t>(::getpid()); }

void sleepMs(int32_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace platform
