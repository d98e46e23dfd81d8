#pragma once
#include <cstdint>
#include <cstring>
#include <string>

namespace tavok {

// One controller answer frame queued on an endpoint for a waiting
// administration command. Bytes 0..55 stay zero, the frame starts at 56 and
// length is the frame's length + 56. Room for the largest frame the framing
// queues (1,999 bytes) behind the 56-byte gap.
struct DataItem {
  static constexpr int kFrameOffset = 56;
  static constexpr int kMaxFrame = 2000;
  static constexpr int kCapacity = kFrameOffset + kMaxFrame;

  DataItem() { std::memset(data, 0, sizeof data); }

  uint8_t data[kCapacity];
  int length = 0;
  std::string peer;
};

}  // namespace tavok
