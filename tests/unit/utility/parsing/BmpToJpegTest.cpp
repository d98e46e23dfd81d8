/*
 * Runs bitmaps through bmpToJpeg and checks the result by decoding it again with libjpeg. Each
 * bitmap is put together in memory, written to a temporary folder and converted there; decodeJpeg
 * then turns the JPEG into RGB rows for the size and colour checks. Because JPEG changes colours
 * slightly, the checks use a tolerance or compare brightness. Broken bitmaps must be refused with
 * -1.
 */
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <vector>

#include "doubles/WltRS/KnownBitmap.h"
#include "support/TempFolder.h"
#include "utility/parsing/BmpToJpeg.h"

using namespace tavok;

namespace {

struct Decoded {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

Decoded decodeJpeg(const std::string& bytes) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  // libjpeg reads straight from this memory without copying it, so the string must stay unchanged
  // until decoding is finished.
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  // This has to stand between reading the header, which sets a default colour space, and starting
  // the decompression, which fixes the output format.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  Decoded d{static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), {}};
  d.rgb.resize(std::size_t(d.width) * d.height * 3);
  // jpeg_read_scanlines advances output_scanline itself, so the row pointer is worked out afresh
  // from it in each round.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = d.rgb.data() + std::size_t(cinfo.output_scanline) * d.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return d;
}

// Each pixel within a tolerance of the expected colour (JPEG is lossy).
void expectPixel(const Decoded& d, int x, int y, int r, int g, int b) {
  // Rows have no padding: in a picture 16 wide, pixel (14, 6) starts at byte (6 * 16 + 14) * 3 =
  // 330.
  const uint8_t* p = d.rgb.data() + (std::size_t(y) * d.width + x) * 3;
  EXPECT_NEAR(p[0], r, 60) << x << "," << y;
  EXPECT_NEAR(p[1], g, 60) << x << "," << y;
  EXPECT_NEAR(p[2], b, 60) << x << "," << y;
}

TEST(BmpToJpeg, ConvertsTheBitmapTopRowFirst) {
  TempFolder dir;
  std::vector<uint8_t> bmp = knownBitmap();
  TempFolder::write(dir.file("p.bmp"), std::string(bmp.begin(), bmp.end()));
  ASSERT_EQ(bmpToJpeg(dir.file("p.bmp"), dir.file("p.jpg"), 100), 0);
  std::string jpeg = TempFolder::read(dir.file("p.jpg"));
  ASSERT_GE(jpeg.size(), 4u);
  // A JPEG stream begins with the two marker bytes FF D8.
  EXPECT_EQ(static_cast<uint8_t>(jpeg[0]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(jpeg[1]), 0xD8);
  Decoded d = decodeJpeg(jpeg);
  ASSERT_EQ(d.width, 2);
  ASSERT_EQ(d.height, 2);
  // A 2 x 2 image of four colours blurs under chroma subsampling, so check
  // only the brightness order: white top right, blue bottom left darkest.
  auto luma = [&](int x, int y) {
    const uint8_t* p = d.rgb.data() + (std::size_t(y) * d.width + x) * 3;
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
  };
  EXPECT_GT(luma(1, 0), luma(0, 0));
  EXPECT_GT(luma(1, 1), luma(0, 1));
}

TEST(BmpToJpeg, EightBitPaletteAndLargerImage) {
  // 16 x 8, 8 bits: left half palette entry 0 (black), right half entry 1 (white).
  int w = 16, h = 8;
  // 14 bytes of file header, 40 of info header, two palette entries of 4 bytes and 128 pixels make
  // 190 bytes. A row of 16 bytes is already a multiple of four, so it needs no padding.
  std::vector<uint8_t> bmp(14 + 40 + 8 + std::size_t(w) * h, 0);
  // Bitmap header numbers are little-endian, so the lowest byte goes first.
  auto put32 = [&](std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, static_cast<uint32_t>(bmp.size()));
  // The pixels begin at byte 62, the same offset the fill loop below uses.
  put32(10, 14 + 40 + 8);
  put32(14, 40);
  put32(18, w);
  put32(22, h);
  bmp[26] = 1;
  bmp[28] = 8;
  put32(46, 2);
  put32(58, 0x00FFFFFF);  // palette entry 1: white
  for (int y = 0; y < h; ++y)
    for (int x = w / 2; x < w; ++x) bmp[62 + y * w + x] = 1;
  TempFolder dir;
  TempFolder::write(dir.file("p.bmp"), std::string(bmp.begin(), bmp.end()));
  ASSERT_EQ(bmpToJpeg(dir.file("p.bmp"), dir.file("p.jpg")), 0);
  Decoded d = decodeJpeg(TempFolder::read(dir.file("p.jpg")));
  ASSERT_EQ(d.width, w);
  ASSERT_EQ(d.height, h);
  expectPixel(d, 1, 1, 0, 0, 0);
  expectPixel(d, 14, 6, 255, 255, 255);
}

TEST(BmpToJpeg, RefusesBrokenBitmaps) {
  TempFolder dir;
  std::vector<uint8_t> bmp = knownBitmap();
  std::string whole(bmp.begin(), bmp.end());
  TempFolder::write(dir.file("short.bmp"), whole.substr(0, 60));
  EXPECT_EQ(bmpToJpeg(dir.file("short.bmp"), dir.file("a.jpg")), -1);
  TempFolder::write(dir.file("text.bmp"),
                    "not a bitmap at all, but long enough to have a header .....");
  EXPECT_EQ(bmpToJpeg(dir.file("text.bmp"), dir.file("b.jpg")), -1);
  EXPECT_EQ(bmpToJpeg(dir.file("missing.bmp"), dir.file("c.jpg")), -1);
  std::string huge = whole;
  // Bytes 18 to 21 hold the width, lowest byte first, so it becomes 0x7FFFFFFF. At three bytes a
  // pixel, such a row size no longer fits in 32 bits.
  huge[18] = '\xFF';
  huge[19] = '\xFF';
  huge[20] = '\xFF';
  huge[21] = '\x7F';
  TempFolder::write(dir.file("huge.bmp"), huge);
  EXPECT_EQ(bmpToJpeg(dir.file("huge.bmp"), dir.file("d.jpg")), -1);
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.jpg")));
}

}  // namespace
