#include "service/maintenance/PackageReplay.h"

#include <cstdio>
#include <vector>

#include "platform/Files.h"
#include "platform/Profile.h"
#include "utility/config/Config.h"
#include "utility/log/RunLog.h"
#include "utility/text/PathHelpers.h"

namespace tavok {

namespace {

constexpr char kPackageFile[] = ".\\package.bin";
constexpr int64_t kReplayLimit = 10240;

std::string addressText(const ACE_INET_Addr& address) {
  char text[64] = {};
  address.addr_to_string(text, sizeof text);
  return text;
}

}  // namespace

bool packageReplayEnabled() {
  static const bool enabled = readSettingInt(packageReplaySettingKeys()[0].place, 0) != 0;
  return enabled;
}

void replayPackage(const ReplayProcessor& process) {
  const int64_t size = fileSizeOf(kPackageFile);
  if (size > kReplayLimit) {
    writeLogLine("package.bin 超过 %d 字节，不处理\n", static_cast<int>(kReplayLimit));
  } else if (std::FILE* file = platform::openFile(kPackageFile, "rb")) {
    // One zero byte more than a message holds: the parsers read up to it.
    std::vector<uint8_t> buffer(kReplayLimit + 1, 0);
    const std::size_t read = size > 0 ? std::fread(buffer.data(), 1, size, file) : 0;
    std::fclose(file);
    const bool isUdp = readSettingInt(packageReplaySettingKeys()[1].place, 0) != 0;
    const ACE_INET_Addr sender(static_cast<u_short>(0), static_cast<ACE_UINT32>(INADDR_ANY));
    process(buffer.data(), static_cast<int>(read), addressText(sender), sender, isUdp);
  }
  platform::removeFile(kPackageFile);
}

namespace {
constexpr SettingKey<PackageReplaySettings> kReplayRows[] = {
    intKey(SettingAt{SettingMoment::Once, SettingFile::Module}, "net", "load-package", 0,
           &PackageReplaySettings::loadPackage),
    intKey(SettingAt{SettingMoment::EachCall, SettingFile::Module}, "net", "load-package-isudp", 0,
           &PackageReplaySettings::loadPackageIsUdp),
};
}  // namespace

std::span<const SettingKey<PackageReplaySettings>> packageReplaySettingKeys() {
  return kReplayRows;
}

}  // namespace tavok
