#include "utility/devices/ReadLocalIdCard.h"

#include "utility/config/Config.h"

namespace tavok {

namespace {

constexpr char kHostConfig[] = ".\\config.ini";

}  // namespace

int readLocalIdCard(IdCardInfo& info, std::string& portText, const std::string& dest,
                    int presetPort, const LocalReadOptions& options) {
  if (iniReadInt("port", "fix", 0, kHostConfig) == 0) return -1;
  CCardReader_SDT reader(presetPort, options);
  if (!reader.init()) return -1;
  const bool read = reader.read(info, &portText, dest);
  reader.close();
  return read ? 0 : -1;
}

}  // namespace tavok
