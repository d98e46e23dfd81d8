#include "platform/TextCodec.h"

#include <iconv.h>

#include <cerrno>

namespace platform {
namespace {

// One conversion descriptor per thread and direction: opening one costs far
// more than a conversion, and the run log converts every line it echoes.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    return cd_;
  }

 private:
  iconv_t cd_;
};

// Converts with iconv, replacing each unconvertible or malformed input byte
// run by one '?'.
std::string convert(Converter& converter, const std::string& in, bool* ok) {
  if (ok) *ok = true;
  if (in.empty()) return {};
  if (!converter.ok()) {
    if (ok) *ok = false;
    return in;
  }
  iconv_t cd = converter.get();
  std::string out;
  out.reserve(in.size() * 2);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char buf[1024];
  while (srcLeft > 0) {
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf, dst - buf);
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: skip one byte and mark it.
      if (ok) *ok = false;
      out.push_back('?');
      ++src;
      --srcLeft;
    }
  }
  char* dst = buf;
  size_t dstLeft = sizeof buf;
  iconv(cd, nullptr, nullptr, &dst, &dstLeft);
  out.append(buf, dst - buf);
  return out;
}

}  // namespace

std::string gbkToUtf8(const std::string& gbk) {
  thread_local Converter toUtf8("UTF-8", "GBK");
  return convert(toUtf8, gbk, nullptr);
}

std::string utf8ToGbk(const std::string& utf8, bool* ok) {
  thread_local Converter toGbk("GBK", "UTF-8");
  return convert(toGbk, utf8, ok);
}

}  // namespace platform
