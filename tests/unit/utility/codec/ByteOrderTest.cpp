#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "utility/codec/ByteOrder.h"

using namespace tavok;

namespace {

// The readers are usable in constant expressions.
constexpr uint8_t kFrameBytes[4] = {0x01, 0x02, 0x03, 0x04};
static_assert(be16(kFrameBytes) == 0x0102 && le32(kFrameBytes) == 0x04030201);

struct Row {
  std::array<uint8_t, 4> bytes;
  uint16_t be16, le16;
  uint32_t be32, le32;
};
constexpr Row kRows[] = {
    {{0x01, 0x02, 0x03, 0x04}, 0x0102, 0x0201, 0x01020304, 0x04030201},
    // Bytes above 127 must not sign-extend, from a char buffer least of all.
    {{0xFF, 0x80, 0x7F, 0xC8}, 0xFF80, 0x80FF, 0xFF807FC8, 0xC87F80FF},
    {{0x00, 0x00, 0x00, 0x00}, 0, 0, 0, 0},
    {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
};

TEST(ByteOrder, ReadsFromByteAndCharBuffers) {
  for (const Row& row : kRows) {
    char text[4];
    std::memcpy(text, row.bytes.data(), 4);
    EXPECT_EQ(be16(row.bytes.data()), row.be16);
    EXPECT_EQ(le16(row.bytes.data()), row.le16);
    EXPECT_EQ(be32(row.bytes.data()), row.be32);
    EXPECT_EQ(le32(row.bytes.data()), row.le32);
    EXPECT_EQ(be16(text), row.be16);
    EXPECT_EQ(le16(text), row.le16);
    EXPECT_EQ(be32(text), row.be32);
    EXPECT_EQ(le32(text), row.le32);
  }
}

// Each writer fills exactly its bytes of a buffer and leaves the rest.
TEST(ByteOrder, WritersFillTheirBytesOnly) {
  for (const Row& row : kRows) {
    struct Write {
      const char* name;
      std::size_t size;
      void (*put)(uint8_t*, const Row&);
    } writes[] = {
        {"putBe16", 2, [](uint8_t* p, const Row& r) { putBe16(p, r.be16); }},
        {"putLe16", 2, [](uint8_t* p, const Row& r) { putLe16(p, r.le16); }},
        {"putBe32", 4, [](uint8_t* p, const Row& r) { putBe32(p, r.be32); }},
        {"putLe32", 4, [](uint8_t* p, const Row& r) { putLe32(p, r.le32); }},
    };
    for (const Write& w : writes) {
      std::array<uint8_t, 6> buffer;
      buffer.fill(0xAA);
      w.put(buffer.data() + 1, row);
      std::array<uint8_t, 6> expected;
      expected.fill(0xAA);
      std::memcpy(expected.data() + 1, row.bytes.data(), w.size);
      EXPECT_EQ(buffer, expected) << w.name << " " << row.be32;
    }
    char text[4];
    putLe32(text, row.le32);
    EXPECT_EQ(std::memcmp(text, row.bytes.data(), 4), 0) << row.be32;
  }
}

}  // namespace
