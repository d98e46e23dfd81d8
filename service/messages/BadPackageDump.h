#pragma once
#include <cstdint>
#include <string>

namespace tavok {

// Writes a message the processor refused to ".\xml\msg-%08d-bad(<reason>).bin"
// (created or overwritten; a file that cannot be created is skipped), within
// the bound on packet dumps (utility/parsing/PacketDumps.h).
void writeBadPackage(const uint8_t* bytes, int length, uint32_t number, const char* reason);

}  // namespace tavok
