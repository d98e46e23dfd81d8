#pragma once
#include <cstdint>

namespace tavok {

// Base64, RFC 4648 standard alphabet with "=" fill, no line breaks.
// A null input or a negative length returns -1. A null output returns the
// encoded length (4 x ceil(length / 3)) without encoding. Otherwise writes
// the text and a NUL (the caller provides length + 1 bytes) and returns the
// encoded length.
int64_t base64Encode(const uint8_t* data, int64_t length, char* out);

}  // namespace tavok
