// The nine exported functions, the library's whole face towards the host.
// x86-64 Linux has one calling convention, so the _stdcall and _fastcall
// forms are plain aliases; each setCallback form still fills its own slot.
// Every export is noexcept and lets nothing escape: any failure becomes a
// result text (or, for the void forms, nothing).
#include <cstdlib>
#include <exception>

#include "sdk/CallResultText.h"
#include "sdk/reports/HostCallbacks.h"
#include "sdk/HostCommand.h"
#include "utility/base/Config.h"
#include "utility/base/RunLog.h"

#define TAVOK_EXPORT extern "C" __attribute__((visibility("default")))

namespace tavok {
namespace {

// The load-time settings are read once, at the first export call.
void ensureLoadTimeSettings() noexcept {
  try {
    loadTimeSettings();
  } catch (...) {
  }
}

void logInternalError(int cmdcode, const char* what) noexcept {
  try {
    writeLogLine("call cmdcode=%d failed with an internal error: %s\n", cmdcode, what);
  } catch (...) {
  }
}

char* callCommand(int cmdcode, const char* params) noexcept {
  ensureLoadTimeSettings();
  try {
    return toHostText(runHostCommand(cmdcode, params));
  } catch (const std::exception& e) {
    logInternalError(cmdcode, e.what());
  } catch (...) {
    logInternalError(cmdcode, "unknown exception");
  }
  return toHostText(resultText::kInternalError);
}

void setSlot(CallbackSlot slot, HostCallback fn) noexcept {
  ensureLoadTimeSettings();
  setHostCallback(slot, fn);
}

void release(char* text) noexcept {
  ensureLoadTimeSettings();
  std::free(text);
}

}  // namespace
}  // namespace tavok

using tavok::CallbackSlot;
using tavok::HostCallback;

TAVOK_EXPORT char* call(int cmdcode, const char* params) noexcept {
  return tavok::callCommand(cmdcode, params);
}
TAVOK_EXPORT char* call_stdcall(int cmdcode, const char* params) noexcept {
  return tavok::callCommand(cmdcode, params);
}
TAVOK_EXPORT char* call_fastcall(int cmdcode, const char* params) noexcept {
  return tavok::callCommand(cmdcode, params);
}

TAVOK_EXPORT void freeBuffer(char* text) noexcept { tavok::release(text); }
TAVOK_EXPORT void freeBuffer_stdcall(char* text) noexcept { tavok::release(text); }
TAVOK_EXPORT void freeBuffer_fastcall(char* text) noexcept { tavok::release(text); }

TAVOK_EXPORT void setCallback(HostCallback fn) noexcept { tavok::setSlot(CallbackSlot::Cdecl, fn); }
TAVOK_EXPORT void setCallback_stdcall(HostCallback fn) noexcept {
  tavok::setSlot(CallbackSlot::Stdcall, fn);
}
TAVOK_EXPORT void setCallback_fastcall(HostCallback fn) noexcept {
  tavok::setSlot(CallbackSlot::Fastcall, fn);
}
