/*
 * Converts text between GBK and UTF-8 and makes control bytes printable. Both directions share one
 * iconv loop: towards UTF-8 it replaces what does not convert, towards GBK it gives up and the
 * caller gets its input back.
 */
#include "HostText.h"

#include <iconv.h>

#include <cerrno>

namespace {

// Converts with iconv. With lenient, each byte that does not convert becomes
// one '?'; otherwise the first such byte fails the whole conversion.
bool convert(const char* to, const char* from, const std::string& in, bool lenient,
             std::string& out) {
  out.clear();
  if (in.empty()) return true;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char buffer[4096];
  bool ok = true;
  while (srcLeft > 0 && ok) {
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buffer, dst - buffer);
    // E2BIG only means the buffer is full; src has already advanced, so the next round carries on
    // from there.
    if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
    if (!lenient) {
      ok = false;
    } else {
      // iconv stops with src at the offending byte, so stepping over one byte resumes right behind
      // it. A character cut off at the end is handled likewise.
      out.push_back('?');
      ++src;
      --srcLeft;
    }
  }
  char* dst = buffer;
  size_t dstLeft = sizeof buffer;
  iconv(cd, nullptr, nullptr, &dst, &dstLeft);
  out.append(buffer, dst - buffer);
  iconv_close(cd);
  return ok;
}

}  // namespace

std::string gbkToUtf8(const std::string& gbk) {
  std::string out;
  // A lenient conversion fails only when iconv_open does.
  if (!convert("UTF-8", "GBK", gbk, true, out)) return gbk;
  return out;
}

std::string utf8ToGbk(const std::string& utf8) {
  std::string out;
  if (!convert("GBK", "UTF-8", utf8, false, out)) return utf8;
  return out;
}

namespace {

struct NamedEscape {
  char byte;
  const char* text;
};
constexpr NamedEscape kNamedEscapes[] = {
    {'\\', "\\\\"}, {'\t', "\\t"}, {'\n', "\\n"}, {'\r', "\\r"}};

const char* namedEscape(char c) {
  for (const NamedEscape& e : kNamedEscapes)
    if (e.byte == c) return e.text;
  return nullptr;
}

}  // namespace

std::string escapeControlBytes(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, UTF-8 bytes would be negative and pass for control bytes.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (const char* named = namedEscape(c)) {
      out += named;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      // High digit first: 0x1B becomes \x1b.
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}
