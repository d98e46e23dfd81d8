#include "utility/log/CrashAltStack.h"

#include <signal.h>
#include <sys/mman.h>

#include <cstddef>

namespace tavok {

namespace {

constexpr std::size_t kAltStackSize = 64 * 1024;

}  // namespace

CrashAltStack::CrashAltStack() {
  void* memory =
      ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAltStackSize;
  stack_t old{};
  if (::sigaltstack(nullptr, &old) == 0 && !(old.ss_flags & SS_DISABLE)) {
    ::munmap(memory, kAltStackSize);  // the thread already has one
    return;
  }
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(memory, kAltStackSize);
    return;
  }
  stack_ = memory;
  installed_ = true;
}

CrashAltStack::~CrashAltStack() {
  if (!installed_) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  ::sigaltstack(&off, nullptr);
  ::munmap(stack_, kAltStackSize);
}

}  // namespace tavok
