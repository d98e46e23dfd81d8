#pragma once
#include <cstddef>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <unordered_set>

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

// The dumps of the dump folder, oldest first, and the bound held on them.
// writePacketDump uses the process's one; a test makes its own. Any thread.
class PacketDumpFolder {
 public:
  // Writes fileName into ".\xml\" of the current folder and
  // then removes the oldest dumps past maxFiles (0: no bound). The first
  // write in a folder lists the dumps it already holds.
  void write(const std::string& fileName, const void* bytes, std::size_t length, int maxFiles);

 private:
  void scan(const std::string& systemFolder);
  void add(std::string name);
  void trimTo(std::size_t limit);

  std::mutex m_;
  std::string folder_;                     // Guarded by m_: the system path the index was made for.
  std::deque<std::string> names_;          // Guarded by m_.
  std::unordered_set<std::string> known_;  // Guarded by m_.
  bool boundReported_ = false;             // Guarded by m_.
};

}  // namespace tavok
