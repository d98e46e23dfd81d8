#pragma once

namespace tavok {

// An alternate signal stack for the calling thread, so that a stack overflow
// still reaches the handler. Every thread the library starts holds one for
// its whole body.
class CrashAltStack {
 public:
  CrashAltStack();
  ~CrashAltStack();
  CrashAltStack(const CrashAltStack&) = delete;
  CrashAltStack& operator=(const CrashAltStack&) = delete;

 private:
  void* stack_ = nullptr;
  bool installed_ = false;
};

}  // namespace tavok
