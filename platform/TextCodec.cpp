#include "platform/TextCodec.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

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

// The UTF-8 form of every GBK double-byte character (lead 0x81-0xFE,
// trail 0x40-0xFE but 0x7F), as iconv converts the pair alone; length 0
// where iconv does not convert it. GBK has no shift state, so a text of
// such pairs and ASCII converts pair by pair to the same bytes.
class GbkTable {
 public:
  struct Entry {
    uint8_t length = 0;
    char bytes[3] = {};
  };
  static bool isLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
  static bool isTrail(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

  GbkTable() : entries_(kLeads * kTrails) {
    Converter toUtf8("UTF-8", "GBK");
    if (!toUtf8.ok()) return;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
      for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail == 0x7F) continue;
        char in[2] = {char(lead), char(trail)};
        char out[8];
        char* src = in;
        size_t srcLeft = 2;
        char* dst = out;
        size_t dstLeft = sizeof out;
        iconv_t cd = toUtf8.get();
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) || srcLeft != 0)
          continue;
        const std::size_t n = std::size_t(dst - out);
        if (n == 0 || n > 3) continue;
        Entry& e = entries_[index(uint8_t(lead), uint8_t(trail))];
        e.length = uint8_t(n);
        std::memcpy(e.bytes, out, n);
      }
  }
  const Entry& at(unsigned char lead, unsigned char trail) const {
    return entries_[index(lead, trail)];
  }

 private:
  static constexpr std::size_t kLeads = 0xFE - 0x81 + 1;
  static constexpr std::size_t kTrails = 0xFE - 0x40 + 1;
  static std::size_t index(unsigned char lead, unsigned char trail) {
    return std::size_t(lead - 0x81) * kTrails + std::size_t(trail - 0x40);
  }
  std::vector<Entry> entries_;
};

// Never destroyed: the run log's writer converts its echo while the
// process ends (its state outlives every exit handler), so the table must
// not go with the static objects.
const GbkTable& gbkTable() {
  static const GbkTable& table = *new GbkTable;
  return table;
}

}  // namespace

void appendGbkAsUtf8(std::string& out, const char* gbk, std::size_t length) {
  const auto* p = reinterpret_cast<const unsigned char*>(gbk);
  const std::size_t start = out.size();
  std::size_t i = 0;
  while (i < length) {
    std::size_t ascii = i;
    while (ascii < length && p[ascii] < 0x80) ++ascii;
    out.append(gbk + i, ascii - i);
    i = ascii;
    if (i == length) return;
    if (i + 1 < length && GbkTable::isLead(p[i]) && GbkTable::isTrail(p[i + 1])) {
      const GbkTable::Entry& e = gbkTable().at(p[i], p[i + 1]);
      if (e.length > 0) {
        out.append(e.bytes, e.length);
        i += 2;
        continue;
      }
    }
    // Not a convertible pair: the whole text the slow way, as gbkToUtf8
    // gives it.
    out.resize(start);
    out += gbkToUtf8(std::string(gbk, length));
    return;
  }
}

std::string gbkToUtf8(const std::string& gbk) {
  thread_local Converter toUtf8("UTF-8", "GBK");
  return convert(toUtf8, gbk, nullptr);
}

std::string utf8ToGbk(const std::string& utf8, bool* ok) {
  thread_local Converter toGbk("GBK", "UTF-8");
  return convert(toGbk, utf8, ok);
}

}  // namespace platform
