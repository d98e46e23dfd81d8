#include "service/messages/BadPackageDump.h"

#include "utility/parsing/PacketDumps.h"
#include "utility/text/TextHelpers.h"

namespace tavok {

void writeBadPackage(const uint8_t* bytes, int length, uint32_t number, const char* reason) {
  writePacketDump(formatString("msg-%08u-bad(%s).bin", number, reason), bytes,
                  length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace tavok
