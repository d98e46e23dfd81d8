/*
 * Composes result texts as std::string and copies a finished one into malloc memory for the host.
 */
#include "sdk/CallResultText.h"

#include <cstdlib>
#include <cstring>

namespace tavok {

std::string resultWithData(const char* fixed, const std::string& data) {
  return std::string(fixed) + "-" + data;
}

std::string cardWriteFailure(const std::string& reason) {
  return "FAILED-NONE-Failed to read/write card(" + reason + ")";
}

char* toHostText(const std::string& text) noexcept {
  char* buffer = static_cast<char*>(std::malloc(text.size() + 1));
  if (buffer == nullptr) return nullptr;
  std::memcpy(buffer, text.data(), text.size());
  // The copy above leaves out the terminator; an empty text becomes a lone NUL.
  buffer[text.size()] = '\0';
  return buffer;
}

}  // namespace tavok
