#pragma once
#include <string>

namespace tavok {

// Loads a BMP file (uncompressed 24 or 32 bits, or 8 bits with a palette;
// bottom-up or top-down) and saves it as a JPEG file. 0 on success, -1 when
// the bitmap cannot be read or the JPEG cannot be written. Paths go through
// the platform's path boundary.
int bmpToJpeg(const std::string& bmpPath, const std::string& jpegPath, int quality = 90);

}  // namespace tavok
