#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavok {

// The area server's 192-byte configuration block, as a controller reports
// its own in a search answer (there at offset 32). Offsets used here:
//   0 name length, 1.. GBK name   22 IP address   26 mask   30, 34 addresses
//   38, 40 ports (big-endian)     43, 45 device number   100 layout flags
//   115 sum of 0-114              158 address   190 marker 0xEE   191 sum of 0-190
constexpr std::size_t kDeviceRomSize = 192;
using DeviceRom = std::array<uint8_t, kDeviceRomSize>;

constexpr std::size_t kSearchReplySize = 649;

// The built-in block ("区域服务器", 127.0.0.1, port 50000, device 0xFFFE),
// with its sums.
DeviceRom defaultDeviceRom();

// Byte 115 := sum of bytes 0-114, then byte 191 := sum of bytes 0-190.
void setRomChecksums(uint8_t* block);
// Byte 648 := sum of bytes 28-647.
void setSearchReplyChecksum(uint8_t* answer);

// The 649-byte search answer around the block: the block with the given
// address (when not empty) at 22, 30, 34 and 158, mask 255.255.255.0, the
// newer layout flag and the marker, both block sums, zeros from 224 except
// the rights mode (little-endian) at 628, and the answer's sum.
std::vector<uint8_t> searchReply(const DeviceRom& block, const std::string& address,
                                 int32_t rightMode);

// A configuration block sent to be stored: its address also at 30, 34 and
// 158, and 0xFF at 26 to 29.
DeviceRom storedDeviceRom(const uint8_t* requestBlock);

}  // namespace tavok
