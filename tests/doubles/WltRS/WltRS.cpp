// Test double of the photo decoder library: GetBmp writes the known bitmap
// beside the WLT file it is given. Control functions let a test count the
// calls, choose the result and hold a call until released.
#include <condition_variable>
#include <cstdio>
#include <cstring>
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
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int GetBmp(const char* wltPath, int portKind) {
  std::unique_lock<std::mutex> lock(gMutex);
  ++gCalls;
  gEntered = true;
  gChanged.notify_all();
  gChanged.wait(lock, [] { return !gHold; });
  if (gResult != 1 || portKind != 1) return gResult != 1 ? gResult : -3;
  std::FILE* in = std::fopen(wltPath, "rb");
  if (!in) return -2;
  std::fclose(in);
  std::string bmp = wltPath;
  std::size_t dot = bmp.rfind(".wlt");
  if (dot == std::string::npos) return -4;
  bmp.replace(dot, 4, ".bmp");
  std::FILE* out = std::fopen(bmp.c_str(), "wb");
  if (!out) return -5;
  std::vector<uint8_t> image = knownBitmap();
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
  gChanged.notify_all();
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
