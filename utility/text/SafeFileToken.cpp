#include "utility/text/SafeFileToken.h"

namespace tavok {

namespace {

bool isAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

bool isSafeFileToken(const std::string& text, std::size_t min, std::size_t max) {
  if (text.size() < min || text.size() > max) return false;
  for (char c : text)
    if (!isAsciiAlnum(c)) return false;
  return true;
}

}  // namespace tavok
