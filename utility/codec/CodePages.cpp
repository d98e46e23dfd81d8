#include "utility/codec/CodePages.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "platform/IconvConverter.h"
#include "utility/log/RunLog.h"
#include "utility/text/TextHelpers.h"

namespace tavok {

namespace {

struct CodePage {
  int number;
  const char* iconvName;
  bool replacesUnmappable;  // "?" for a character the code page cannot hold
  char16_t invalidInput;    // what a byte that does not decode becomes
};

// The iconv names also steer encode(), which compares them with "UTF-8" to decide whether U+FFFD
// can be written; renaming an entry changes that choice.
constexpr CodePage kCodePages[] = {
    {0, "GBK", true, u'?'},
    {936, "GBK", true, u'?'},
    {65001, "UTF-8", false, u'\xfffd'},
    {65000, "UTF-7", false, u'\xfffd'},
};

const CodePage* findCodePage(int number) {
  for (const CodePage& page : kCodePages)
    if (page.number == number) return &page;
  return nullptr;
}

// One converter per call: a descriptor is not shared between threads.
using Converter = platform::IconvConverter;

// Counts UTF-16 units, not characters, so a surrogate pair adds 2. The text must end in a zero
// unit.
std::size_t wideLength(const char16_t* wide) {
  std::size_t n = 0;
  while (wide[n] != 0) ++n;
  return n;
}

bool isHighSurrogate(char16_t c) { return c >= 0xd800 && c <= 0xdbff; }
bool isLowSurrogate(char16_t c) { return c >= 0xdc00 && c <= 0xdfff; }

// The failing character's units: a surrogate pair counts as one character.
std::size_t characterUnits(const char16_t* at, std::size_t left) {
  return left >= 2 && isHighSurrogate(at[0]) && isLowSurrogate(at[1]) ? 2 : 1;
}

// UTF-16 -> code page into [dst, dst + room). Returns false with errno set
// (E2BIG when it does not fit).
bool encode(const CodePage& page, const char16_t* wide, std::size_t units, char* dst,
            std::size_t room, std::size_t& written) {
  Converter converter(page.iconvName, "UTF-16LE");
  if (!converter.ok()) return false;
  char* in = reinterpret_cast<char*>(const_cast<char16_t*>(wide));
  std::size_t inLeft = units * 2;
  char* out = dst;
  std::size_t outLeft = room;
  // iconv moves in and out forward even when it fails, so after an error they stand at the
  // character that failed and all before it is already converted. A full buffer (E2BIG) ends the
  // call here.
  while (inLeft > 0) {
    if (iconv(converter.get(), &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1)) break;
    if (errno != EILSEQ && errno != EINVAL) return false;
    const char16_t* at = reinterpret_cast<const char16_t*>(in);
    // A pair is skipped as a whole, 4 bytes, so one emoji under GBK gives one "?" and not two.
    std::size_t skip = characterUnits(at, inLeft / 2) * 2;
    const char* replacement = page.replacesUnmappable ? "?" : "\xef\xbf\xbd";
    if (!page.replacesUnmappable && std::strcmp(page.iconvName, "UTF-8") != 0) {
      errno = EILSEQ;  // UTF-7 of an unpaired surrogate: nothing to stand in
      return false;
    }
    std::size_t length = std::strlen(replacement);
    if (outLeft < length) {
      errno = E2BIG;
      return false;
    }
    std::memcpy(out, replacement, length);
    out += length;
    outLeft -= length;
    in += skip;
    inLeft -= skip > inLeft ? inLeft : skip;
  }
  // The closing call writes what a stateful encoding still owes. UTF-7 may be inside a base64 run
  // that has to be ended, and that too must fit the room left.
  if (iconv(converter.get(), nullptr, nullptr, &out, &outLeft) == static_cast<std::size_t>(-1))
    return false;
  written = static_cast<std::size_t>(out - dst);
  return true;
}

void logFailure(int lastError, const char16_t* wide, std::size_t units, int dstLen) {
  writeLogLine("UNICODE2LOCAL error2, lastError=%d, wcslen=%d, bufferLen=%d\n", lastError,
               static_cast<int>(units), dstLen);
  // The terminating zero unit is counted in: 2 units dump 6 bytes, 4 or more dump 10. This is why
  // an absent text is passed as a one-unit empty array.
  std::size_t dumpBytes = (units + 1) * 2;
  if (dumpBytes > 10) dumpBytes = 10;
  writeLogLine("%s", hexDump(wide, static_cast<int32_t>(dumpBytes)).c_str());
}

}  // namespace

std::u16string localToUnicode(const char* text, int codePage) {
  const CodePage* page = findCodePage(codePage);
  if (!page || !text) return {};
  Converter converter("UTF-16LE", page->iconvName);
  if (!converter.ok()) return {};
  std::size_t length = std::strlen(text);
  // One unit per input byte is enough, since no character takes more units than it has bytes: a
  // 4-byte UTF-8 character becomes 2 units. The surplus is cut off at the end.
  std::u16string wide(length + 1, u'\0');
  char* in = const_cast<char*>(text);
  std::size_t inLeft = length;
  char* out = reinterpret_cast<char*>(wide.data());
  std::size_t outLeft = wide.size() * 2;
  while (inLeft > 0) {
    if (iconv(converter.get(), &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG || outLeft < 2) break;  // cannot happen: one unit per byte at most
    // An invalid or cut byte: one stand-in unit, then go on.
    std::memcpy(out, &page->invalidInput, 2);
    out += 2;
    outLeft -= 2;
    ++in;
    --inLeft;
  }
  iconv(converter.get(), nullptr, nullptr, &out, &outLeft);
  wide.resize(static_cast<std::size_t>(out - reinterpret_cast<char*>(wide.data())) / 2);
  return wide;
}

char* unicodeToLocal(const char16_t* wide, char* dst, int dstLen, int codePage) {
  // Without a usable buffer nothing is written or logged.
  if (!dst || dstLen <= 0) return dst;
  std::size_t units = wide ? wideLength(wide) : 0;
  const CodePage* page = findCodePage(codePage);
  std::size_t written = 0;
  int lastError = 0;
  // The last byte is kept for the NUL, so with dstLen 1 the room is 0 and a non-empty text fails.
  if (units > 0 && page &&
      encode(*page, wide, units, dst, static_cast<std::size_t>(dstLen - 1), written)) {
    dst[written] = '\0';
    return dst;
  }
  lastError = units == 0 ? 0 : (page ? errno : EINVAL);
  static const char16_t kEmpty[1] = {0};
  logFailure(lastError, wide ? wide : kEmpty, units, dstLen);
  std::memset(dst, 0, static_cast<std::size_t>(dstLen));
  return dst;
}

// The second byte is read only when the first is in range. Symbols with lower lead bytes are
// refused, such as the full-width comma 0xA3 0xAC.
bool isGb2312Pair(const uint8_t* bytes) {
  return bytes[0] >= 0xB0 && bytes[0] <= 0xF7 && bytes[1] >= 0xA1 && bytes[1] <= 0xFE;
}

}  // namespace tavok
