/*
 * Copies the text out with each control byte spelled as a visible escape, after a first scan that
 * returns text without any as it is.
 */
#include "utility/log/LogEscape.h"

#include <algorithm>

namespace tavok {

namespace {

bool isControl(char c) {
  // Where char is signed, bytes from 0x80 up would otherwise be negative and count as below 0x20.
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace

std::string escapeControlBytes(std::string_view text) {
  if (std::none_of(text.begin(), text.end(), isControl)) return std::string(text);
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    if (!isControl(c)) {
      out += c;
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      const unsigned char byte = static_cast<unsigned char>(c);
      out += "\\x";
      // 0x1B splits into 1 and 0xB: "\x1B".
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace tavok
