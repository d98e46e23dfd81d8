// Any bytes as the header lines of an HTTP answer, cut at each line feed as
// the transfer hands them over, and a body size from the first eight bytes:
// the answer head never takes a body as whole before its header section
// ended, and a promised length admits one body size only.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "utility/net/HttpAnswerHead.h"

using namespace tavok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t body = 0;
  if (size >= sizeof body) {
    std::memcpy(&body, data, sizeof body);
    data += sizeof body;
    size -= sizeof body;
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  HttpAnswerHead head;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    head.addLine(text.substr(start, end - start));
    start = end;
  }
  const bool complete = head.bodyComplete(body);
  if (complete && !head.ended()) __builtin_trap();
  if (head.status() < 0 || head.status() > 999) __builtin_trap();
  // A promised length admits one size only: two neighbouring sizes taken
  // mean no length was promised (or the coding is chunked), so every size
  // above them is taken too.
  if (body < (uint64_t(1) << 62) && complete && head.bodyComplete(body + 1) &&
      !head.bodyComplete(body + 2))
    __builtin_trap();
  return 0;
}
