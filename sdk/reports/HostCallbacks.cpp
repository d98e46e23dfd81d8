#include "sdk/reports/HostCallbacks.h"

#include "utility/log/RunLog.h"

namespace tavok {

namespace {
std::atomic<HostCallback> hostCallbacks[kCallbackSlotCount] = {nullptr, nullptr, nullptr};
}  // namespace

void setHostCallback(CallbackSlot slot, HostCallback fn) noexcept {
  hostCallbacks[static_cast<int>(slot)].store(fn);
}

HostCallback hostCallback(CallbackSlot slot) noexcept {
  return hostCallbacks[static_cast<int>(slot)].load();
}

CallbackOutcome runCallbackSequence(int kind, const char* reportName, const std::string& text) {
  CallbackOutcome outcome;
  for (auto& slot : hostCallbacks) {
    HostCallback fn = slot.load();
    if (fn == nullptr) continue;
    writeLogLine("call callback %s\n", reportName);
    int value = fn(kind, text.c_str());
    writeLogLine("call callback %s return %d\n", reportName, value);
    outcome.called = true;
    // Each call overwrites the value: slots returning 5 and then 7 leave 7.
    outcome.lastValue = value;
  }
  return outcome;
}

}  // namespace tavok
