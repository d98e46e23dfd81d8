// A controller asking an area server: the requests it sends (card
// verification, rights add, delete and clear, device search, stored
// configuration, time) and one UDP exchange from a loopback address.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "CommandFrameDecoder.h"
#include "LoopbackAddress.h"
#include "WireBytes.h"

namespace tavoksim {

// Request and answer codes of the area server.
namespace area {
inline constexpr std::uint8_t kSearch = 2, kSearchAnswer = 3;
inline constexpr std::uint8_t kSave = 4, kSaveAnswer = 5;
inline constexpr std::uint8_t kAdd = 18, kAddAnswer = 19;
inline constexpr std::uint8_t kDelete = 20, kDeleteAnswer = 21;
inline constexpr std::uint8_t kClear = 24, kClearAnswer = 25;
inline constexpr std::uint8_t kTime = 40, kTimeAnswer = 41;
inline constexpr std::uint8_t kVerify = 0xC0, kVerifyAnswer = 0xC1;
inline constexpr std::size_t kConfigurationSize = 192;
}  // namespace area

// A card as the controller holds it: two 32-bit halves and whether it is
// kept as halves (20 digits).
struct AreaCard {
  std::uint32_t hi = 0;
  std::uint32_t lo = 0;
  bool halves = false;
};

// "fff,nnnnn" (facility and number), 18 characters (an ID number: digits
// 1-8 and 9-17, the check character ignored), 20 digits (two halves) or a
// decimal number up to 4294967295; nullopt for anything else.
std::optional<AreaCard> parseAreaCard(std::string_view text);

// Sixteen 0x55, twelve 0xFF, code, status 0, big-endian length, data, sum.
Bytes encodeAreaRequest(std::uint8_t code, const Bytes& data);
// 49 bytes: device (big-endian), card halves (little-endian) at data 4 and
// 8, direction (1 entry, 2 exit) at data 13.
Bytes encodeVerifyRequest(std::uint16_t device, const AreaCard& card, std::uint8_t direction);
// A rights entry of the card: valid always, the count at 18, the halves
// flag in bit 0.
Bytes encodeAddRight(const AreaCard& card, std::uint16_t count);
Bytes encodeDeleteRight(const AreaCard& card);
// The 192-byte block: GBK name (at most 20 bytes), address, port and
// device number at their offsets, the sums.
Bytes encodeConfigurationBlock(const std::string& gbkName, std::uint32_t address,
                               std::uint16_t port, std::uint16_t device);

// One line for people about an area server's answer.
std::string describeAreaAnswer(const Bytes& answer);

// A UDP socket on a loopback address that sends one request at a time to
// the area server and waits for its answer.
class AreaClient {
 public:
  AreaClient(Endpoint server, std::uint32_t localAddress);
  ~AreaClient();
  AreaClient(const AreaClient&) = delete;
  AreaClient& operator=(const AreaClient&) = delete;

  bool open(std::string* error = nullptr);
  // The answer datagram, nullopt when none came within the time.
  std::optional<Bytes> exchange(const Bytes& request, std::chrono::milliseconds timeout);

 private:
  Endpoint server_;
  std::uint32_t localAddress_;
  int fd_ = -1;
};

}  // namespace tavoksim
