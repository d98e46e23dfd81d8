#include "utility/text/TextHelpers.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavok {

namespace {

constexpr std::size_t kFormatBuffer = 1024;
constexpr std::size_t kFormatKeep = 1022;
constexpr int32_t kHexDumpLimit = 1024;

bool inSet(char c, const std::string& set) { return set.find(c) != std::string::npos; }

bool isAsciiPrint(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

void formatStringV(std::string& out, const char* format, va_list args) {
  char buffer[kFormatBuffer] = {};
  int n = std::vsnprintf(buffer, kFormatBuffer, format, args);
  if (n < 0 || n >= static_cast<int>(kFormatBuffer) - 1) buffer[kFormatKeep] = '\0';
  out.assign(buffer);
}

std::string formatString(const char* format, ...) {
  std::string out;
  va_list args;
  va_start(args, format);
  formatStringV(out, format, args);
  va_end(args);
  return out;
}

std::string intToText(int32_t value) { return std::to_string(value); }

void intToText(int32_t value, std::string& out) { out = std::to_string(value); }

std::string toStringU8(uint8_t value) { return std::to_string(static_cast<unsigned>(value)); }

int32_t toInt(const std::string& text) {
  errno = 0;
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

uint32_t toUlong(const std::string& text) {
  const char* p = text.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  unsigned long long magnitude = 0;
  bool overflow = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + static_cast<unsigned>(*p - '0');
    if (magnitude > UINT32_MAX) {
      overflow = true;
      break;
    }
  }
  if (overflow) return UINT32_MAX;
  uint32_t value = static_cast<uint32_t>(magnitude);
  return negative ? static_cast<uint32_t>(0u - value) : value;
}

std::string trimLeft(const std::string& text, const std::string& set) {
  std::size_t i = 0;
  while (i < text.size() && inSet(text[i], set)) ++i;
  return text.substr(i);
}

std::string trimRight(const std::string& text, const std::string& set) {
  std::size_t n = text.size();
  while (n > 0 && inSet(text[n - 1], set)) --n;
  return text.substr(0, n);
}

std::string trim(const std::string& text, const std::string& set) {
  return trimRight(trimLeft(text, set), set);
}

std::string trimBlank(const std::string& text) {
  static const std::string kBlanks(" \x07\x08\x0C\x0A\x0D\x09\x0B");
  return trim(text, kBlanks);
}

std::string replaceText(const std::string& text, const std::string& from, const std::string& to,
                        bool all) {
  if (from.empty()) return text;
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += to;
    pos = hit + from.size();
    if (!all) break;
  }
  if (pos < text.size()) out.append(text, pos, std::string::npos);
  return out;
}

std::string toLowerAlpha(const std::string& text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string toLowerCopy(const std::string& text) { return toLowerAlpha(text); }

std::string rightText(const std::string& text, std::size_t n) {
  if (n >= text.size()) return text;
  return text.substr(text.size() - n);
}

bool containsText(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

void splitText(std::vector<std::string>& out, const std::string& text,
               const std::string& delimiters, bool keepDelims, bool keepEmpty) {
  out.clear();
  if (text.empty()) {
    if (keepEmpty) out.emplace_back();
    return;
  }
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    bool atEnd = i == text.size();
    if (!atEnd && !inSet(text[i], delimiters)) continue;
    if (i > start || keepEmpty) out.emplace_back(text, start, i - start);
    if (!atEnd && keepDelims) out.emplace_back(1, text[i]);
    start = i + 1;
  }
}

std::vector<std::string> splitText(const std::string& text, const std::string& delimiters,
                                   bool keepDelims, bool keepEmpty) {
  std::vector<std::string> out;
  splitText(out, text, delimiters, keepDelims, keepEmpty);
  return out;
}

std::size_t trimmedLength(const uint8_t* buffer, std::size_t length) {
  while (length > 0 && buffer[length - 1] == 0) --length;
  return length;
}

std::string hexDump(const void* data, int32_t length) {
  if (data == nullptr || length < 0) return {};
  const auto* bytes = static_cast<const unsigned char*>(data);
  int32_t count = length > kHexDumpLimit ? kHexDumpLimit : length;
  std::string out;
  if (count % 16 != 0) out += "\n";
  char cell[16];
  for (int32_t line = 0; line < count; line += 16) {
    int32_t n = count - line < 16 ? count - line : 16;
    std::snprintf(cell, sizeof cell, "0x%08x  ",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(bytes + line) & 0xFFFFFFFFu));
    out += cell;
    for (int32_t i = 0; i < n; ++i) {
      std::snprintf(cell, sizeof cell, "%02X ", bytes[line + i]);
      out += cell;
    }
    out.append(static_cast<std::size_t>(16 - n) * 3, ' ');
    out += "  ";
    for (int32_t i = 0; i < n; ++i) {
      unsigned char c = bytes[line + i];
      out += isAsciiPrint(c) ? static_cast<char>(c) : '.';
    }
    out += "\n";
  }
  out += length > kHexDumpLimit ? "length excceed limit, not all content was processed.\n" : "\n";
  return out;
}

bool isSafeNameComponent(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!isAsciiAlnum(c) && c != '-' && c != '_') return false;
  return true;
}

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string percentEncoded(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace tavok
