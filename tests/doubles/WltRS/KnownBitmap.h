#pragma once
#include <cstdint>
#include <vector>

// The bitmap the photo-decoder doubles write: 2 x 2 pixels, 24 bits, with
// four distinct colours, 70 bytes.
inline std::vector<uint8_t> knownBitmap() {
  std::vector<uint8_t> b = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,    // file header
                            40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,  // info header
                            0, 0, 0, 0, 16, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0,
                            // bottom row: blue, green (BGR), padded to 8 bytes
                            0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0, 0,
                            // top row: red, white
                            0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
  return b;
}
