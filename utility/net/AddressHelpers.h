#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tavok {

// a.b.c.d from a host-order address, most significant byte first.
std::string ipToString(uint32_t address);
// Folds the '.'-separated parts (empty parts dropped) as value*256+part, with
// no check of the count or range of the parts ("1.2.3" gives 0x10203).
uint32_t ipToUint(const std::string& text);
uint32_t ipTextToUint(const std::string& text);  // the second entry point
// The machine's IPv4 interface addresses without "127.0.0.1".
std::vector<std::string> localIpList();

}  // namespace tavok
