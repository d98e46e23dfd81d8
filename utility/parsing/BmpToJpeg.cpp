#include "utility/parsing/BmpToJpeg.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Files.h"
#include "utility/codec/ByteOrder.h"
#include "utility/log/WriteFile.h"
#include "utility/text/PathHelpers.h"

namespace tavok {

namespace {

// Bounds the pixel buffer: 16384 x 16384 x 3 is 805306368 bytes.
constexpr int32_t kMaxSide = 16384;

struct Rgb {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // top row first, 3 bytes a pixel
};

// Decodes the bitmap into top-down RGB rows; false for any form it does not
// support or a file too short for what its header claims.
bool decodeBmp(const std::string& file, Rgb& out) {
  const auto* b = reinterpret_cast<const uint8_t*>(file.data());
  // 54 is the 14-byte file header plus the smallest accepted info header of 40 bytes, which covers
  // every fixed offset read below.
  if (file.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
  uint32_t dataOffset = le32(b + 10);
  uint32_t headerSize = le32(b + 14);
  if (headerSize < 40 || headerSize > file.size()) return false;
  int32_t width = static_cast<int32_t>(le32(b + 18));
  int32_t rawHeight = static_cast<int32_t>(le32(b + 22));
  uint16_t bits = le16(b + 28);
  uint32_t compression = le32(b + 30);
  // The range is checked before the sign is dropped, so negating rawHeight cannot overflow.
  if (width <= 0 || width > kMaxSide || rawHeight == 0 || rawHeight < -kMaxSide ||
      rawHeight > kMaxSide)
    return false;
  if (!(compression == 0 || (compression == 3 && bits == 32))) return false;
  if (bits != 24 && bits != 32 && bits != 8) return false;
  bool topDown = rawHeight < 0;
  int32_t height = topDown ? -rawHeight : rawHeight;
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, which gives (151 / 32) * 4 = 16
  // bytes, 15 of data and 1 of padding.
  std::size_t stride = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
  // Dividing avoids a product that could overflow; the first test keeps the subtraction from
  // wrapping, and a positive width makes stride at least 4.
  if (dataOffset > file.size() || (file.size() - dataOffset) / stride < std::size_t(height))
    return false;
  const uint8_t* palette = b + 14 + headerSize;
  // The palette fills the gap between header and pixels: offset 1078 with a 40-byte header gives
  // 1024 / 4 = 256 entries. If the subtraction wraps, the next check rejects the file.
  std::size_t paletteEntries = bits == 8 ? (dataOffset - 14 - headerSize) / 4 : 0;
  if (bits == 8 && (14 + headerSize > dataOffset || paletteEntries == 0)) return false;

  out.width = width;
  out.height = height;
  out.pixels.assign(static_cast<std::size_t>(width) * height * 3, 0);
  for (int32_t y = 0; y < height; ++y) {
    // A positive height means the bottom row is stored first: with 3 rows, output row 0 comes from
    // stored row 2.
    const uint8_t* row = b + dataOffset + stride * (topDown ? y : height - 1 - y);
    uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(y) * width * 3;
    for (int32_t x = 0; x < width; ++x, dst += 3) {
      const uint8_t* bgr = nullptr;
      if (bits == 8) {
        std::size_t index = row[x];
        // An index past the palette falls back to entry 0, which exists because an empty palette
        // was rejected.
        if (index >= paletteEntries) index = 0;
        bgr = palette + index * 4;
      } else {
        bgr = row + static_cast<std::size_t>(x) * (bits / 8);
      }
      // The file stores blue, green, red; a fourth byte in 32-bit pixels is skipped.
      dst[0] = bgr[2];
      dst[1] = bgr[1];
      dst[2] = bgr[0];
    }
  }
  return true;
}

// libjpeg's default error handler ends the process; this one jumps back.
struct JpegError {
  // Must stay the first member: cinfo->err points here, and onJpegError casts that pointer back to
  // the whole JpegError.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};
[[noreturn]] void onJpegError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Compresses top-down RGB rows into JPEG bytes; false on a libjpeg error.
bool compressJpeg(const Rgb& image, int quality, std::string& out) {
  jpeg_compress_struct cinfo;
  JpegError error;
  cinfo.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = onJpegError;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Gives 0 on the direct pass and 1 when onJpegError jumps back, so the block runs only after an
  // error.
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(image.width);
  cinfo.image_height = static_cast<JDIMENSION>(image.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space and reset the quality tables, so this call sits between
  // those two settings.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(image.pixels.data()) +
                   static_cast<std::size_t>(cinfo.next_scanline) * image.width * 3;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // Finishing flushes the last bytes and sets the final buffer and size, so the copy into out has
  // to come later.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  out.assign(reinterpret_cast<const char*>(buffer), size);
  // jpeg_mem_dest allocated this buffer, and jpeg_destroy_compress does not free it.
  std::free(buffer);
  return true;
}

}  // namespace

int bmpToJpeg(const std::string& bmpPath, const std::string& jpegPath, int quality) {
  Rgb image;
  if (!decodeBmp(readFile(bmpPath), image)) return -1;

  std::string data;
  if (!compressJpeg(image, quality, data)) return -1;
  return writeFile(jpegPath, data, "wb") == 0 ? 0 : -1;
}

}  // namespace tavok
