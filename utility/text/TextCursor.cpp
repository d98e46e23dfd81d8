#include "utility/text/TextCursor.h"

#include <cstring>

namespace tavok {

TextCursor::TextCursor(const char* text) : text_(text ? text : "") {}

std::string TextCursor::substr(int32_t from, int32_t to) const {
  const int32_t n = static_cast<int32_t>(std::strlen(text_));
  if (from < 0 || from >= n || to >= n) return {};
  if (to < 0) return std::string(text_ + from);
  if (to < from) return {};
  return std::string(text_ + from, static_cast<std::size_t>(to - from));
}

int32_t TextCursor::find(const char* needle, int32_t from, bool skipNeedle) {
  const char* start = text_ + (from == -1 ? 0 : pos_);
  const char* hit = std::strstr(start, needle);
  if (hit == nullptr) return -1;
  pos_ = static_cast<int32_t>(hit - text_);
  if (skipNeedle) pos_ += static_cast<int32_t>(std::strlen(needle));
  return pos_;
}

const char* TextCursor::current() const { return text_ + pos_; }

}  // namespace tavok
