// The controls of the card-reader double (tests/doubles/MasterRD), reached
// through a handle of the test's own, so the scripted state survives the
// code under test's dlclose.
#pragma once
#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/BuildDir.h"

using MrdBlock = std::array<uint8_t, 16>;

// Wraps the double's C functions in typed calls. Everything except load() calls through a function
// pointer that starts null, so load() must have returned true before any other method is used.
class MasterRdDouble {
 public:
  bool load(const std::string& path = testsupport::doubleLibraryPath("MasterRD")) {
    // dlopen counts references, so opening a library that is already loaded gives the same
    // instance with the same state. RTLD_LOCAL keeps its symbols out of the global lookup scope.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return false;
    // The chain stops at the first name not found and leaves the later pointers null, so an object
    // whose load() gave false must not be used further.
    return find(reset_, "mrdReset") && find(setReaderPort_, "mrdSetReaderPort") &&
           find(placeBlankCard_, "mrdPlaceBlankCard") && find(removeCard_, "mrdRemoveCard") &&
           find(setBlock_, "mrdSetBlock") && find(getBlock_, "mrdGetBlock") &&
           find(setSectorKeys_, "mrdSetSectorKeys") && find(failWrite_, "mrdFailWrite") &&
           find(log_, "mrdLog") && find(clearLog_, "mrdClearLog");
  }
  ~MasterRdDouble() {
    if (handle_ != nullptr) dlclose(handle_);
  }

  void reset() { reset_(); }
  void setReaderPort(int port) { setReaderPort_(port); }
  void placeBlankCard(std::array<uint8_t, 4> serial) { placeBlankCard_(serial.data()); }
  void removeCard() { removeCard_(); }
  void setBlock(int block, const MrdBlock& data) { setBlock_(block, data.data()); }
  // The result of getBlock_ is dropped. The array starts zeroed, so bytes the double does not
  // write come back as 0.
  MrdBlock block(int block) {
    MrdBlock data{};
    getBlock_(block, data.data());
    return data;
  }
  std::vector<MrdBlock> blocks() {
    std::vector<MrdBlock> all;
    // The index in the result equals the block number, 0 to 63.
    for (int b = 0; b < 64; ++b) all.push_back(block(b));
    return all;
  }
  void setSectorKeys(int sector, const std::array<uint8_t, 6>& a, const std::array<uint8_t, 6>& b) {
    setSectorKeys_(sector, a.data(), b.data());
  }
  void failWrite(int n) { failWrite_(n); }
  // The lines are copied out of the double's text, so the result stays valid after clearLog(). An
  // empty log gives an empty vector.
  std::vector<std::string> log() {
    std::vector<std::string> lines;
    std::istringstream in(log_());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  void clearLog() { clearLog_(); }

 private:
  // Fn is deduced from the pointer member passed in, and the cast trusts it: dlsym knows only the
  // name. A signature changed in the double must be changed in the member below too.
  template <class Fn>
  bool find(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(dlsym(handle_, name));
    return fn != nullptr;
  }
  void* handle_ = nullptr;
  void (*reset_)() = nullptr;
  void (*setReaderPort_)(int) = nullptr;
  void (*placeBlankCard_)(const uint8_t*) = nullptr;
  void (*removeCard_)() = nullptr;
  void (*setBlock_)(int, const uint8_t*) = nullptr;
  int (*getBlock_)(int, uint8_t*) = nullptr;
  void (*setSectorKeys_)(int, const uint8_t*, const uint8_t*) = nullptr;
  void (*failWrite_)(int) = nullptr;
  const char* (*log_)() = nullptr;
  void (*clearLog_)() = nullptr;
};

// Lowercase hex of a block, as the double's log writes it.
inline std::string mrdHex(const uint8_t* bytes, std::size_t count) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    // High half first, so 0x3A becomes "3a" and each byte takes exactly two characters.
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}
