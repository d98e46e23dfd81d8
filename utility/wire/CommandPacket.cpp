#include "utility/wire/CommandPacket.h"

#include <atomic>

namespace tavok {

namespace {
std::atomic<uint16_t> gCommandSequence{1};
}

namespace frame {

void writeHeaderTemplate(uint8_t* frame) {
  std::memset(frame, 0x55, 16);
  std::memset(frame + 16, 0xFF, 12);
}

}  // namespace frame

uint8_t byteSum8(const uint8_t* data, std::size_t n) {
  uint8_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum = uint8_t(sum + data[i]);
  return sum;
}

uint16_t nextCommandSequence() {
  uint16_t current = gCommandSequence.load();
  uint16_t next;
  do {
    next = uint16_t(current + 1);
    if (next == 0) next = 1;
  } while (!gCommandSequence.compare_exchange_weak(current, next));
  return current;
}

void resetCommandSequenceForTests(uint16_t next) { gCommandSequence.store(next == 0 ? 1 : next); }

}  // namespace tavok
