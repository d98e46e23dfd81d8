#include "sdk/admin/DeviceAddress.h"

#include <cstdlib>

#include "utility/config/Config.h"
#include "utility/config/ProcessSettings.h"
#include "utility/net/AddressHelpers.h"
#include "utility/text/TextHelpers.h"

namespace tavok {

namespace {

constexpr char kBlanks[] = " \t";

// Four '.'-separated parts of one to three decimal digits, each 0..255.
bool parseDottedQuad(const std::string& text, uint32_t& out) {
  uint32_t value = 0;
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    std::size_t digits = 0;
    uint32_t number = 0;
    // Reading may run to a fourth digit so that the check below can refuse "1234"; number then
    // stays at 9999 or less and cannot overflow.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
      number = number * 10 + uint32_t(text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || digits > 3 || number > 255) return false;
    value = value << 8 | number;
  }
  if (at != text.size()) return false;
  out = value;
  return true;
}

}  // namespace

bool parseDeviceAddress(const std::string& given, int defaultPort, DeviceAddress& out) {
  // Hosts build addresses from text fields: blanks around the address are
  // not part of it.
  const std::string text = trim(given, kBlanks);
  if (text.empty()) return false;
  std::size_t colon = text.find(':');
  uint32_t ip = 0;
  if (!parseDottedQuad(text.substr(0, colon), ip) || ip == 0) return false;
  int port = colon == std::string::npos ? defaultPort : std::atoi(text.c_str() + colon + 1);
  out.ip = ip;
  out.port = static_cast<uint16_t>(port);
  return true;
}

std::string deviceAddressText(const DeviceAddress& address) {
  return ipToString(address.ip) + ":" + std::to_string(address.port);
}

}  // namespace tavok
