#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/TempFolder.h"
#include "utility/codec/Base64.h"
#include "utility/codec/Md5.h"
#include "utility/config/Config.h"
#include "utility/config/ConfigDescramble.h"
#include "utility/text/HexText.h"
#include "utility/text/PathHelpers.h"

using namespace tavok;

namespace {

TEST(Md5Test, KnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  };
  // MD5 works in blocks of 64 bytes and appends one marker byte and an 8-byte length. 55 bytes
  // just fit (55 + 1 + 8 = 64), 56 need a second block, and 119 and 120 repeat this one block
  // later.
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Lengths around the fill boundaries.
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
      {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
      {std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(md5Hex(c.input.data(), c.input.size()), c.digest) << c.input.size();
}

TEST(Md5Test, PiecewiseUpdateEqualsWhole) {
  std::string text(200, 'q');
  Md5Context context;
  md5Init(context);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // The pieces are chosen around the 64-byte block. 3 bytes stay buffered, 70 more complete a
  // block and leave 9, and the last 127 complete two more and leave 8.
  md5Update(context, bytes, 3);
  md5Update(context, bytes + 3, 70);
  md5Update(context, bytes + 73, 127);
  uint8_t digest[16];
  md5Final(context, digest);
  EXPECT_EQ(bytesToHexLower(digest, 16), md5Hex(text));
}

std::string encode(const std::string& in) {
  // Twice the input plus 8 has room for the four characters per three bytes, the padding and the
  // NUL. The filler isn't zero, so the check below proves that the encoder wrote the NUL.
  std::string out(in.size() * 2 + 8, '\x7f');
  int64_t n =
      base64Encode(reinterpret_cast<const uint8_t*>(in.data()), int64_t(in.size()), out.data());
  EXPECT_EQ(out[n], '\0');
  return out.substr(0, n);
}

TEST(Base64Test, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(encode(in), expected) << in;
  // The length is given because the input contains a zero byte, at which a plain literal would
  // end.
  EXPECT_EQ(encode(std::string("\xff\xfe\x00\x80", 4)), "//4AgA==");
}

TEST(Base64Test, LengthOnlyAndBadArguments) {
  uint8_t data[10] = {};
  // Without an output buffer the call just returns the length, not counting the NUL: 10 bytes make
  // 4 groups of 4 characters.
  EXPECT_EQ(base64Encode(data, 10, nullptr), 16);
  EXPECT_EQ(base64Encode(data, 0, nullptr), 0);
  char out[8] = "keep";
  // Bad arguments are refused before anything is written, so the buffer keeps its text.
  EXPECT_EQ(base64Encode(nullptr, 3, out), -1);
  EXPECT_EQ(base64Encode(data, -1, out), -1);
  EXPECT_STREQ(out, "keep");
}

TEST(HexTextTest, RoundTripAndOddLength) {
  uint8_t bytes[4] = {0x00, 0x0a, 0xab, 0xff};
  EXPECT_EQ(bytesToHexLower(bytes, 4), "000aabff");
  EXPECT_EQ(bytesToHexLower(bytes, 0), "");

  uint8_t out[4] = {1, 2, 3, 4};
  EXPECT_EQ(hexToBytes(out, "0A0aFf"), 3);
  EXPECT_EQ(out[0], 0x0a);
  EXPECT_EQ(out[1], 0x0a);
  EXPECT_EQ(out[2], 0xff);
  // Three bytes were decoded, so the fourth must keep its old value.
  EXPECT_EQ(out[3], 4);
  uint8_t untouched[2] = {9, 9};
  // An odd number of digits is refused as a whole, not decoded up to the last pair.
  EXPECT_EQ(hexToBytes(untouched, "abc"), -1);
  EXPECT_EQ(untouched[0], 9);
  EXPECT_EQ(hexToBytes(untouched, ""), 0);
  // No validation: 'g' counts as 103 - 87 = 16.
  EXPECT_EQ(hexToBytes(out, "0g"), 1);
  EXPECT_EQ(out[0], 16);
}

// The inverse of the descrambler, as the tool that writes the values does it.
std::string scramble(const std::string& plain, const DescrambleKey& key) {
  std::string bytes;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    // The shift depends on the position, which starts again at 0 after 256 characters; the uint8_t
    // keeps the low 8 bits.
    uint8_t shift = static_cast<uint8_t>((i % 256 + key.offset) * key.factor);
    bytes.push_back(static_cast<char>(static_cast<uint8_t>(
        static_cast<uint8_t>(~static_cast<uint8_t>(plain[i])) + shift + key.constant)));
  }
  return bytesToHexLower(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(DescrambleTest, RoundTripsAndLimits) {
  DescrambleKey key;
  key.offset = 0x31;
  key.factor = 0x0d;
  key.constant = 0xa5;
  std::string connection = "DSN=records;UID=door;PWD=s3cret";
  // The zero byte in the middle shows that values are handled by length and not as C strings.
  connection += std::string(1, '\0') + "tail";
  std::string longText;
  for (int i = 0; i < 300; ++i)
    longText.push_back(static_cast<char>('A' + i % 26));  // positions 255/256

  EXPECT_EQ(descrambleConfigValue(scramble(connection, key), key), connection);
  EXPECT_EQ(descrambleConfigValue(scramble(longText, key), key), longText);
  // With this key "x" (0x78) inverts to 0x87, the shift is 0x31 * 0x0d = 0x27d, cut to 0x7d, and
  // 0x87 + 0x7d + 0xa5 leaves 0xa9. The result "a9" contains a letter, so the change to upper case
  // does test something.
  std::string upper = scramble("x", key);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(descrambleConfigValue(upper, key), "x");
  // Three digits are half a byte too many, and the whole value is refused.
  EXPECT_EQ(descrambleConfigValue(scramble("ab", key).substr(0, 3), key), "");
  EXPECT_EQ(descrambleConfigValue("", key), "");
  // 1,024 bytes is the most a value holds; one byte more is refused.
  std::string full(1024, 'z');
  EXPECT_EQ(descrambleConfigValue(scramble(full, key), key), full);
  // 2,050 digits stand for 1,025 bytes.
  EXPECT_EQ(descrambleConfigValue(std::string(2050, 'a'), key), "");
  EXPECT_EQ(descrambleConfigValue(std::string(100000, '0'), key), "");
}

// The key comes from [options] of the host program folder's config.ini,
// each value on its own, the default for any that is missing.
TEST(DescrambleTest, TheKeyIsReadFromTheHostConfigWithDefaults) {
  struct Case {
    const char* config;
    DescrambleKey expected;
  };
  const Case cases[] = {
      {"", DescrambleKey{}},
      {"[options]\ncrypt-offset=49\ncrypt-factor=13\ncrypt-constant=165\n",
       DescrambleKey{0x31, 0x0d, 0xa5}},
      {"[options]\ncrypt-factor=3\n", DescrambleKey{0x1b, 0x03, 0x5a}},
  };
  for (const Case& c : cases) {
    TempFolder host;
    TempFolder::write(host.file("config.ini"), c.config);
    setProgramFolder(ProgramFolder(host.path()));
    const DescrambleKey key = readDescrambleKey();
    setProgramFolder(ProgramFolder::ofHostProgram());
    EXPECT_EQ(key.offset, c.expected.offset) << c.config;
    EXPECT_EQ(key.factor, c.expected.factor) << c.config;
    EXPECT_EQ(key.constant, c.expected.constant) << c.config;
    EXPECT_EQ(descrambleConfigValue(scramble("PWD=x", c.expected), key), "PWD=x");
  }
}

}  // namespace
