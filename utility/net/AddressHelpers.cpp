#include "utility/net/AddressHelpers.h"

#include <ace/INET_Addr.h>
#include <ace/OS_Memory.h>
#include <ace/Sock_Connect.h>

#include "utility/text/TextHelpers.h"

namespace tavok {

std::string ipToString(uint32_t address) {
  return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) +
         "." + std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

uint32_t ipToUint(const std::string& text) {
  uint32_t value = 0;
  for (const std::string& part : splitText(text, "."))
    value = value * 256u + static_cast<uint32_t>(toInt(part));
  return value;
}

uint32_t ipTextToUint(const std::string& text) { return ipToUint(text); }

std::vector<std::string> localIpList() {
  std::vector<std::string> out;
  ACE_INET_Addr* addrs = nullptr;
  size_t count = 0;
  if (ACE::get_ip_interfaces(count, addrs) != 0) return out;
  for (size_t i = 0; i < count; ++i) {
    // ACE may list IPv6 interfaces too, and these have no 32-bit address to print.
    if (addrs[i].get_type() != AF_INET) continue;
    std::string text = ipToString(addrs[i].get_ip_address());
    if (text != "127.0.0.1") out.push_back(text);
  }
  // ACE allocates the array and leaves freeing it to the caller.
  delete[] addrs;
  return out;
}

}  // namespace tavok
