#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavok {

// Two lowercase hexadecimal digits per byte, high nibble first.
std::string bytesToHexLower(const uint8_t* bytes, std::size_t count);

// Hex text (NUL-terminated) -> bytes. An odd number of characters returns -1
// and writes nothing; otherwise length/2 bytes are written (the caller
// provides them) and their count returned. No validation: a character other
// than 0-9 counts as its lower-case code minus 87 (so a-f and A-F work).
int32_t hexToBytes(uint8_t* out, const char* hex);

}  // namespace tavok
