#include "platform/TextCodec.h"

#include <cerrno>

#include "platform/IconvConverter.h"

namespace platform {
namespace {

// The run log converts every line it echoes, and opening a descriptor costs
// far more than a conversion: each thread keeps one per direction.
using Converter = IconvConverter;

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
