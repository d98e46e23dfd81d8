#pragma once
#include <cstddef>
#include <span>
#include <string>

#include "utility/config/SettingKey.h"

namespace tavok {

// Packet dumps: the files "msg-*.bin" in the xml folder of the current
// folder (".\xml\"), each written whole ("wb"). A hostile peer can make the
// service dump without end, so the folder is held to a bound: [net]
// package-dump-max-files of the module-folder config.ini (read at the first
// dump; default 1000, 0 for no bound). Each dump past the bound removes the
// oldest dumps first (by modification time, then name), those of earlier
// runs included. Any thread.

inline constexpr int kDefaultPacketDumpMaxFiles = 1000;
struct PacketDumpSettings {
  int maxFiles = kDefaultPacketDumpMaxFiles;  // below 0 reads as 0
};
std::span<const SettingKey<PacketDumpSettings>> packetDumpSettingKeys();

// Writes fileName (a plain name such as "msg-00000012-bad(unknown).bin")
// into the dump folder. A file that cannot be created is skipped.
void writePacketDump(const std::string& fileName, const void* bytes, std::size_t length);

}  // namespace tavok
