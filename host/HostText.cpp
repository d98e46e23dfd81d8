#include "HostText.h"

#include <iconv.h>

#include <cerrno>

namespace {

// One converter of a direction, opened at its first use on a thread and
// kept: a report is printed for every record, and opening the converter
// costs more than converting one.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (opened()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool opened() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Converts with iconv. With lenient, each byte that does not convert becomes
// one '?'; otherwise the first such byte fails the whole conversion. The
// closing call leaves the converter in its initial state for the next text.
bool convert(const Converter& converter, const std::string& in, bool lenient, std::string& out) {
  out.clear();
  if (in.empty()) return true;
  if (!converter.opened()) return false;
  iconv_t cd = converter.get();
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char buffer[4096];
  bool ok = true;
  while (srcLeft > 0 && ok) {
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buffer, dst - buffer);
    if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
    if (!lenient) {
      ok = false;
    } else {
      out.push_back('?');
      ++src;
      --srcLeft;
    }
  }
  char* dst = buffer;
  size_t dstLeft = sizeof buffer;
  iconv(cd, nullptr, nullptr, &dst, &dstLeft);
  out.append(buffer, dst - buffer);
  return ok;
}

}  // namespace

std::string gbkToUtf8(const std::string& gbk) {
  std::string out;
  thread_local const Converter toUtf8("UTF-8", "GBK");
  if (!convert(toUtf8, gbk, true, out)) return gbk;
  return out;
}

std::string utf8ToGbk(const std::string& utf8) {
  std::string out;
  thread_local const Converter toGbk("GBK", "UTF-8");
  if (!convert(toGbk, utf8, false, out)) return utf8;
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
