/*
 * Converts short texts between UTF-8, GB18030 and UTF-16, and prints bytes as hex. The three
 * conversions share one iconv helper that takes a whole text in a single call, so input that is
 * malformed or cut off yields nullopt, not a partial result.
 */
#include "SimText.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace tavoksim {
namespace {

std::optional<std::string> convert(const char* to, const char* from, std::string_view in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Four bytes per input byte suffice: a two-byte UTF-8 character needs at most four in GB18030.
  std::vector<char> out(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  char* dst = out.data();
  std::size_t dstLeft = out.size();
  const std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1)) return std::nullopt;
  return std::string(out.data(), out.size() - dstLeft);
}

}  // namespace

std::optional<std::string> utf8ToGbk(std::string_view utf8) {
  return convert("GB18030", "UTF-8", utf8);
}

std::optional<std::string> gbkToUtf8(std::string_view gbk) {
  return convert("UTF-8", "GB18030", gbk);
}

std::optional<std::u16string> utf8ToUtf16(std::string_view utf8) {
  const auto bytes = convert("UTF-16LE", "UTF-8", utf8);
  if (!bytes) return std::nullopt;
  std::u16string out;
  for (std::size_t i = 0; i + 1 < bytes->size(); i += 2) {
    // Low byte first: 20 5F becomes U+5F20.
    out += static_cast<char16_t>(static_cast<unsigned char>((*bytes)[i]) |
                                 static_cast<unsigned char>((*bytes)[i + 1]) << 8);
  }
  return out;
}

std::string hexText(const unsigned char* p, std::size_t n) {
  std::string out;
  // Room for a space, two digits and the terminating zero.
  char byte[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", p[i]);
    out += byte;
  }
  return out;
}

}  // namespace tavoksim
