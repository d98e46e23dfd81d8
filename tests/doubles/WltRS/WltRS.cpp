// Test double of the photo decoder library: GetBmp writes the known bitmap
// beside the WLT file it is given. Control functions let a test count the
// calls, choose the result and hold a call until released, accept USB
// ports (port kind 2) as well, see the last port kind, and switch to echo:
// the bitmap then holds the WLT file's own bytes, so each photo gives its
// own file (WLTRS_DOUBLE_ECHO=1 makes echo the default, for a process that
// cannot call the controls).
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "KnownBitmap.h"

namespace {
std::mutex gMutex;
std::condition_variable gChanged;
int gCalls = 0;
int gResult = 1;
bool gHold = false;
bool gEntered = false;
bool gAnyPortKind = false;
int gLastPortKind = 0;
bool echoByDefault() {
  const char* echo = std::getenv("WLTRS_DOUBLE_ECHO");
  return echo != nullptr && std::strcmp(echo, "1") == 0;
}
bool gEcho = echoByDefault();
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int GetBmp(const char* wltPath, int portKind) {
  std::unique_lock<std::mutex> lock(gMutex);
  ++gCalls;
  gEntered = true;
  gChanged.notify_all();
  gChanged.wait(lock, [] { return !gHold; });
  gLastPortKind = portKind;
  const bool kindAccepted = portKind == 1 || (gAnyPortKind && portKind == 2);
  if (gResult != 1 || !kindAccepted) return gResult != 1 ? gResult : -3;
  std::ifstream in(wltPath, std::ios::binary);
  if (!in) return -2;
  std::vector<uint8_t> wlt((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string bmp = wltPath;
  std::size_t dot = bmp.rfind(".wlt");
  if (dot == std::string::npos) return -4;
  bmp.replace(dot, 4, ".bmp");
  std::FILE* out = std::fopen(bmp.c_str(), "wb");
  if (!out) return -5;
  std::vector<uint8_t> image = gEcho ? wlt : knownBitmap();
  std::fwrite(image.data(), 1, image.size(), out);
  std::fclose(out);
  return 1;
}

__attribute__((visibility("default"))) void wltDoubleReset() {
  std::lock_guard<std::mutex> lock(gMutex);
  gCalls = 0;
  gResult = 1;
  gHold = false;
  gEntered = false;
  gAnyPortKind = false;
  gLastPortKind = 0;
  gEcho = echoByDefault();
  gChanged.notify_all();
}

__attribute__((visibility("default"))) void wltDoubleAnyPortKind(int on) {
  std::lock_guard<std::mutex> lock(gMutex);
  gAnyPortKind = on != 0;
}

__attribute__((visibility("default"))) int wltDoubleLastPortKind() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gLastPortKind;
}

__attribute__((visibility("default"))) void wltDoubleEcho(int on) {
  std::lock_guard<std::mutex> lock(gMutex);
  gEcho = on != 0;
}

__attribute__((visibility("default"))) int wltDoubleCalls() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gCalls;
}

__attribute__((visibility("default"))) void wltDoubleSetResult(int result) {
  std::lock_guard<std::mutex> lock(gMutex);
  gResult = result;
}

__attribute__((visibility("default"))) void wltDoubleHold(int on) {
  std::lock_guard<std::mutex> lock(gMutex);
  gHold = on != 0;
  gEntered = false;
  gChanged.notify_all();
}

// Waits (at most timeoutMs) until a call is inside GetBmp; 1 when one is.
__attribute__((visibility("default"))) int wltDoubleWaitEntered(int timeoutMs) {
  std::unique_lock<std::mutex> lock(gMutex);
  return gChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return gEntered; }) ? 1
                                                                                                : 0;
}
}
