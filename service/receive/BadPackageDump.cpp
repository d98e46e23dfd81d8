#include "service/receive/BadPackageDump.h"

#include <cstdio>

#include "platform/Files.h"
#include "utility/base/TextHelpers.h"

namespace tavok {

void writeBadPackage(const uint8_t* bytes, int length, uint32_t number, const char* reason) {
  const std::string name = formatString(".\\xml\\msg-%08u-bad(%s).bin", number, reason);
  std::FILE* file = platform::openFile(name, "wb");
  if (file == nullptr) return;
  if (length > 0) std::fwrite(bytes, 1, static_cast<std::size_t>(length), file);
  std::fclose(file);
}

}  // namespace tavok
