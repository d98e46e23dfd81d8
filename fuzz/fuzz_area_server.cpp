// Any bytes as a run of datagrams to the area server, as its endpoint hands
// them on: each is a 2-byte little-endian length and that many bytes (cut
// to what is left), at most 2,048 bytes and 8 datagrams. Every datagram is
// an exact-size copy, so a read beyond it is caught. The host folder and
// the current folder are the scratch folder the run starts in; the card
// files and the stored configuration are removed before each input, and
// each input gets a server of its own (which loads the card files when
// made), writing its tables back after each datagram.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "service/area/AreaServer.h"
#include "utility/config/Config.h"
#include "utility/log/RunLog.h"
#include "utility/text/PathHelpers.h"

using namespace tavok;

namespace {

constexpr std::size_t kDatagramLimit = 2048;
constexpr int kDatagramsPerInput = 8;

const AreaServer::Environment& environment() {
  static const AreaServer::Environment* fixed = [] {
    closeLogFile();
    setProgramFolder(ProgramFolder(platform::currentFolder()));
    platform::createFolder(".\\data");
    auto* e = new AreaServer::Environment;
    e->localAddresses = [] { return std::vector<std::string>{"192.168.1.20"}; };
    e->clock = [](uint8_t* out) { std::memset(out, 0x11, 7); };
    e->rightMode = [] { return int32_t(2); };
    return e;
  }();
  return *fixed;
}

void removeFiles() {
  for (const char* name : {"antiback.ini", "remain.ini", "data/rom.bin"})
    platform::removeFile(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const AreaServer::Environment& fixed = environment();
  removeFiles();
  AreaServer area({true, true}, fixed, std::chrono::milliseconds(0));
  std::size_t at = 0;
  for (int i = 0; i < kDatagramsPerInput && at + 2 <= size; ++i) {
    std::size_t length = std::size_t(data[at] | data[at + 1] << 8);
    at += 2;
    if (length > size - at) length = size - at;
    if (length <= kDatagramLimit) {
      std::vector<uint8_t> datagram(data + at, data + at + length);
      area.handle(datagram.data(), datagram.size());
    }
    at += length;
  }
  return 0;
}
