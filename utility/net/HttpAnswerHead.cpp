#include "utility/net/HttpAnswerHead.h"

#include <cctype>

namespace tavok {

namespace {

constexpr std::string_view kBlanks(" \t\r\n", 4);
constexpr uint64_t kLargestLength = uint64_t(1) << 62;

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool containsLetters(std::string_view text, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
    if (sameLetters(text.substr(i, word.size()), word)) return true;
  return false;
}

// A decimal number of digits only; false for anything else or one too big.
bool decimal(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || value > kLargestLength) return false;
    value = value * 10 + uint64_t(c - '0');
  }
  return true;
}

// "HTTP/1.1 200 OK": the three digits after the first blank, 0 without.
int statusOf(std::string_view line) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos || line.size() < blank + 4) return 0;
  int code = 0;
  for (std::size_t i = blank + 1; i < blank + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

}  // namespace

void HttpAnswerHead::addLine(std::string_view line) {
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    *this = HttpAnswerHead();
    status_ = statusOf(line);
    return;
  }
  if (ended_) return;
  if (trimmed(line).empty()) {
    ended_ = status_ != 0;
    return;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  header(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
}

void HttpAnswerHead::header(std::string_view name, std::string_view value) {
  if (sameLetters(name, "Transfer-Encoding")) {
    if (containsLetters(value, "chunked")) chunked_ = true;
    return;
  }
  if (!sameLetters(name, "Content-Length")) return;
  uint64_t length = 0;
  if (!decimal(value, length) || (hasLength_ && length != length_)) badLength_ = true;
  hasLength_ = true;
  length_ = length;
}

bool HttpAnswerHead::bodyComplete(uint64_t bodyBytes) const {
  if (!ended_) return false;
  if (chunked_) return true;
  if (badLength_) return false;
  if (hasLength_) return bodyBytes == length_;
  return bodyBytes > 0;
}

}  // namespace tavok
