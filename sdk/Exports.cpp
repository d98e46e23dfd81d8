// The nine exported functions, the library's whole face towards the host.
// x86-64 Linux has one calling convention, so the _stdcall and _fastcall
// forms are plain aliases; each setCallback form still fills its own slot.
// Every export is noexcept and lets nothing escape: any failure becomes a
// result text (or, for the void forms, nothing). The public header declares
// them with C linkage and default visibility; the definitions below take both
// from it.
#include <cstdlib>
#include <exception>

#include "sdk/CallResultText.h"
#include "sdk/HostCommand.h"
#include "sdk/Process.h"
#include "sdk/reports/HostCallbacks.h"
#include "sdk/reports/ReportTexts.h"
#include "tavok/tavok.h"
#include "utility/config/Config.h"
#include "utility/config/ProcessSettings.h"
#include "utility/log/RunLog.h"

// The kinds the public header promises are the ones the reports use.
static_assert(CBC_LOG_2ND == tavok::CBC_LOG_2ND && CBC_LOG_CARD == tavok::CBC_LOG_CARD &&
              CBC_LOG_EVENT == tavok::CBC_LOG_EVENT);
static_assert(SYNC_MSG_SIGNAL_CHANGE == tavok::kSyncSignalChange &&
              SYNC_MSG_CONNECTION_CHECK == tavok::kSyncConnectionCheck &&
              SYNC_MSG_DEVICE_APPLICATION == tavok::kSyncDeviceApplication &&
              SYNC_MSG_CARD_SWIPE == tavok::kSyncCardSwipe);

namespace tavok {
namespace {

// The load-time settings are read once, at the first export call.
void ensureLoadTimeSettings() noexcept {
  try {
    Process::readOnce().loadTime();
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

// extern "C" again so that a definition whose type drifts from the header
// fails to build instead of becoming a C++ overload nobody exports.
extern "C" {

char* call(int cmdcode, const char* params) noexcept { return tavok::callCommand(cmdcode, params); }
char* call_stdcall(int cmdcode, const char* params) noexcept {
  return tavok::callCommand(cmdcode, params);
}
char* call_fastcall(int cmdcode, const char* params) noexcept {
  return tavok::callCommand(cmdcode, params);
}

void freeBuffer(char* text) noexcept { tavok::release(text); }
void freeBuffer_stdcall(char* text) noexcept { tavok::release(text); }
void freeBuffer_fastcall(char* text) noexcept { tavok::release(text); }

void setCallback(HostCallback fn) noexcept { tavok::setSlot(CallbackSlot::Cdecl, fn); }
void setCallback_stdcall(HostCallback fn) noexcept { tavok::setSlot(CallbackSlot::Stdcall, fn); }
void setCallback_fastcall(HostCallback fn) noexcept { tavok::setSlot(CallbackSlot::Fastcall, fn); }

}  // extern "C"
