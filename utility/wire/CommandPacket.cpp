#include "utility/wire/CommandPacket.h"

namespace tavok {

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

uint16_t CommandSequence::next() {
  uint16_t current = next_.load();
  uint16_t following;
  do {
    following = uint16_t(current + 1);
    if (following == 0) following = 1;
  } while (!next_.compare_exchange_weak(current, following));
  return current;
}

CommandSequence& processCommandSequence() {
  static CommandSequence sequence;
  return sequence;
}

uint16_t nextCommandSequence() { return processCommandSequence().next(); }

}  // namespace tavok
