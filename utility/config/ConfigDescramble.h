#pragma once
#include <cstdint>
#include <string>

namespace tavok {

// Configuration values whose key ends in "-crypt" are hex texts of scrambled
// bytes. This is obfuscation only; the protection of a secret is the access
// right of config.ini. Never log or print a descrambled value.

// The three values of the scrambling scheme, [options] crypt-offset,
// crypt-factor and crypt-constant of the host program folder's config.ini.
// The tool that writes the scrambled values uses the same three.
struct DescrambleKey {
  uint8_t offset = 0x1b;
  uint8_t factor = 0x07;
  uint8_t constant = 0x5a;
};
// Reads the key from config.ini now.
DescrambleKey readDescrambleKey();
// The process's key: read at the first call, the same for the whole
// process afterwards. Any thread.
const DescrambleKey& descrambleKey();

// Byte i of the result, in 8-bit arithmetic:
//   ~(scrambled[i] - (i % 256 + offset) * factor - constant)
// NUL bytes are kept. An odd-length text, and one longer than 2,048 digits
// (logged with its length only), give an empty result.
std::string descrambleConfigValue(const std::string& hex);
std::string descrambleConfigValue(const std::string& hex, const DescrambleKey& key);

}  // namespace tavok
