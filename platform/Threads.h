#pragma once
#include <cstdint>

namespace platform {

// The calling thread's id as the system shows it (gettid).
int32_t threadId();
// The process id.
int32_t processId();
void sleepMs(int32_t ms);

}  // namespace platform
