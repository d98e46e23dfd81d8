#pragma once
#include <cstdint>
#include <string>

namespace tavok {

// A read position over a NUL-terminated text the cursor does not own.
class TextCursor {
 public:
  explicit TextCursor(const char* text);

  std::string substr(int32_t from, int32_t to) const;
  int32_t find(const char* needle, int32_t from, bool skipNeedle);
  const char* current() const;
  int32_t pos() const { return pos_; }
  void reset() { pos_ = 0; }

 private:
  int32_t pos_ = 0;
  const char* text_;
};

}  // namespace tavok
