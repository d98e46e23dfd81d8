// Any bytes as a run of datagrams to the area server, as its endpoint hands
// them on: each is a 2-byte little-endian length and that many bytes (cut
// to what is left), at most 2,048 bytes and 8 datagrams. Every datagram is
// an exact-size copy, so a read beyond it is caught. The host folder and
// the current folder are the scratch folder the run starts in; the card
// files and the stored configuration are removed before each input.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "service/area/AreaServer.h"
#include "utility/base/PathHelpers.h"
#include "utility/base/RunLog.h"

using namespace tavok;

namespace {

constexpr std::size_t kDatagramLimit = 2048;
constexpr int kDatagramsPerInput = 8;

AreaServer& server() {
  static AreaServer* area = [] {
    closeLogFile();
    setExePathOverrideForTests(platform::currentFolder() + "/fuzz_area_server");
    platform::createFolder(".\\data");
    AreaServer::Environment environment;
    environment.localAddresses = [] { return std::vector<std::string>{"192.168.1.20"}; };
    environment.clock = [](uint8_t* out) { std::memset(out, 0x11, 7); };
    environment.rightMode = [] { return int32_t(2); };
    return new AreaServer({true, true}, environment);
  }();
  return *area;
}

void removeFiles() {
  for (const char* name : {"antiback.ini", "remain.ini", "data/rom.bin"})
    platform::removeFile(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AreaServer& area = server();
  removeFiles();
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
