#include "utility/db/WideText.h"

#include <iconv.h>

#include <cerrno>

#include "platform/IconvConverter.h"
#include "utility/codec/ByteOrder.h"

namespace tavok {

namespace {

bool isAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// One descriptor per direction and thread: iconv descriptors are not shared.
platform::IconvConverter& gbkToUtf16Converter() {
  thread_local platform::IconvConverter c("UTF-16LE", "GBK");
  return c;
}
platform::IconvConverter& utf16ToGbkConverter() {
  thread_local platform::IconvConverter c("GBK", "UTF-16LE");
  return c;
}
platform::IconvConverter& gbkToUtf8Converter() {
  thread_local platform::IconvConverter c("UTF-8", "GBK");
  return c;
}
platform::IconvConverter& utf8ToGbkConverter() {
  thread_local platform::IconvConverter c("GBK", "UTF-8");
  return c;
}

enum class Input { gbk, utf16, utf8 };

// Bytes to skip over one character that does not convert: one GBK byte, one
// UTF-16 unit (a whole surrogate pair), one UTF-8 sequence.
std::size_t badCharacterLength(Input input, const char* at, std::size_t left) {
  auto byte = [at](std::size_t i) { return static_cast<unsigned char>(at[i]); };
  std::size_t skip = 1;
  if (input == Input::utf16) {
    skip = 2;
    if (left >= 4) {
      unsigned high = le16(at);
      unsigned low = le16(at + 2);
      if (high >= 0xd800 && high <= 0xdbff && low >= 0xdc00 && low <= 0xdfff) skip = 4;
    }
  } else if (input == Input::utf8) {
    while (skip < left && skip < 4 && (byte(skip) & 0xc0) == 0x80) ++skip;
  }
  return skip > left ? left : skip;
}

// Converts in[0, inLength) into out (bytes appended). A character that does
// not convert is replaced by `standIn`.
void convert(platform::IconvConverter& conv, const char* in, std::size_t inLength, std::string& out,
             std::string_view standIn, Input input) {
  // Without a converter out stays as it was, so the callers give an empty text for non-ASCII
  // input.
  if (!conv.ok()) return;
  iconv_t cd = conv.get();
  std::size_t start = out.size();
  out.resize(start + inLength * 2 + 16);
  char* src = const_cast<char*>(in);
  std::size_t srcLeft = inLength;
  char* dst = out.data() + start;
  std::size_t dstLeft = out.size() - start;
  while (srcLeft > 0) {
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      // resize may move the buffer, so the write position is carried over as an offset.
      std::size_t used = static_cast<std::size_t>(dst - out.data());
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dstLeft = out.size() - used;
      continue;
    }
    std::size_t skip = badCharacterLength(input, src, srcLeft);
    if (dstLeft < standIn.size()) {
      std::size_t used = static_cast<std::size_t>(dst - out.data());
      out.resize(out.size() * 2 + standIn.size());
      dst = out.data() + used;
      dstLeft = out.size() - used;
    }
    for (char c : standIn) *dst++ = c;
    dstLeft -= standIn.size();
    src += skip;
    srcLeft -= skip;
    // Puts the descriptor back into its initial state before it goes on behind the skipped bytes.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(static_cast<std::size_t>(dst - out.data()));
}

}  // namespace

void gbkToWide(std::string_view gbk, std::u16string& out) {
  out.clear();
  if (isAscii(gbk)) {
    out.assign(gbk.begin(), gbk.end());
    return;
  }
  std::string bytes;
  static constexpr char kQuestionUtf16[] = {'?', '\0'};
  convert(gbkToUtf16Converter(), gbk.data(), gbk.size(), bytes, std::string_view(kQuestionUtf16, 2),
          Input::gbk);
  out.resize(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = le16(bytes.data() + 2 * i);
}

std::u16string gbkToWide(std::string_view gbk) {
  std::u16string out;
  gbkToWide(gbk, out);
  return out;
}

std::string wideToGbk(std::u16string_view wide) {
  bool ascii = true;
  for (char16_t c : wide)
    if (c >= 0x80) ascii = false;
  if (ascii) return std::string(wide.begin(), wide.end());
  std::string in(wide.size() * 2, '\0');
  for (std::size_t i = 0; i < wide.size(); ++i) putLe16(in.data() + 2 * i, wide[i]);
  std::string out;
  convert(utf16ToGbkConverter(), in.data(), in.size(), out, "?", Input::utf16);
  return out;
}

std::string gbkToUtf8Text(std::string_view gbk) {
  if (isAscii(gbk)) return std::string(gbk);
  std::string out;
  convert(gbkToUtf8Converter(), gbk.data(), gbk.size(), out, "?", Input::gbk);
  return out;
}

std::string utf8ToGbkText(std::string_view utf8) {
  if (isAscii(utf8)) return std::string(utf8);
  std::string out;
  convert(utf8ToGbkConverter(), utf8.data(), utf8.size(), out, "?", Input::utf8);
  return out;
}

}  // namespace tavok
