#pragma once
#include <cstdint>
#include <string>

namespace tavok {

// Conversions between a multibyte code page and UTF-16 (char16_t), over
// iconv. Code pages: 0 (the system default, which is GBK here), 936 (GBK),
// 65001 (UTF-8), 65000 (UTF-7).

// The whole text to UTF-16. A byte that is not valid in the code page
// becomes '?' (U+FFFD under UTF-8); an unknown code page gives an empty
// text. No message.
std::u16string localToUnicode(const char* text, int codePage);

// UTF-16 text (NUL-terminated) into dst, at most dstLen - 1 bytes and a NUL.
// A character the code page cannot hold becomes "?" (not under 65000/65001).
// An empty text, a text that does not fit or an unknown code page is a
// failure: two run-log lines and all dstLen bytes zeroed. Returns dst.
char* unicodeToLocal(const char16_t* wide, char* dst, int dstLen, int codePage);

// Whether the two bytes are one GB2312 character: the first 0xB0..0xF7 and
// the second 0xA1..0xFE.
bool isGb2312Pair(const uint8_t* bytes);

}  // namespace tavok
