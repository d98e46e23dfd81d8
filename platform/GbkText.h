#pragma once
#include <cstddef>
#include <string>

// Byte walks over GBK texts that never take the second byte of a two-byte
// character for an ASCII one (GBK second bytes include '\', ']', '[' and
// the letters).
namespace platform {

// True when byte c starts a two-byte GBK character.
inline bool isGbkLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Index of the first ASCII byte ch at or after from, or npos.
inline std::size_t findAsciiInGbk(const std::string& text, char ch, std::size_t from = 0) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == ch) return i;
    if (isGbkLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ++i;
  }
  return std::string::npos;
}

// Copy with ASCII 'A'-'Z' lowered, second bytes of GBK characters untouched.
inline std::string foldGbkCase(const std::string& text) {
  std::string out = text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (isGbkLeadByte(c)) {
      ++i;
    } else if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// Copy with every ASCII '\' turned into '/'.
inline std::string toForwardSlashes(const std::string& text) {
  std::string out = text;
  for (std::size_t i = findAsciiInGbk(out, '\\'); i != std::string::npos;
       i = findAsciiInGbk(out, '\\', i + 1)) {
    out[i] = '/';
  }
  return out;
}

}  // namespace platform
