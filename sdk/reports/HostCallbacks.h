#pragma once
#include <atomic>
#include <string>

#include "tavok/tavok.h"

namespace tavok {

// The host function through which the library reports records, events and
// device-search answers: a kind and a NUL-terminated GBK text that is valid
// only during the call. Declared in the public header, which hosts include.
using ::HostCallback;

// The three process-wide slots, named after the convention the host
// registered them through. On x86-64 Linux all three are called the same
// way; they stay three separate slots. Each starts empty.
enum class CallbackSlot { Cdecl = 0, Stdcall = 1, Fastcall = 2 };
inline constexpr int kCallbackSlotCount = 3;

// Replaces one slot; null empties it. The other slots keep their values.
void setHostCallback(CallbackSlot slot, HostCallback fn) noexcept;
HostCallback hostCallback(CallbackSlot slot) noexcept;

struct CallbackOutcome {
  bool called = false;  // at least one slot was filled
  int lastValue = 0;    // the value of the last slot called
};

// The callback sequence every report runs: for each filled slot in the order
// cdecl, stdcall, fastcall, log "call callback <reportName>", call the
// function with kind and text (no lock held), log "call callback
// <reportName> return <value>". Each slot is loaded once, so a concurrent
// setCallback(nullptr) never turns into a call through null.
CallbackOutcome runCallbackSequence(int kind, const char* reportName, const std::string& text);

}  // namespace tavok
