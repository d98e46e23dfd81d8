#include "service/verify/ChainSettings.h"

#include "platform/Profile.h"
#include "utility/config/Config.h"

namespace tavok {

namespace {

constexpr char kHostConfig[] = ".\\config.ini";
constexpr char kCurrentConfig[] = "config.ini";

ChainSettings loadChainSettings() {
  ChainSettings s;
  const std::string module = moduleConfigPath();
  s.idProcMode = platform::profileReadInt("common", "id-proc-mode", 15, module);
  s.icProcMode = platform::profileReadInt("common", "ic-proc-mode", 15, module);
  s.windows.effect1 = platform::profileReadInt("common", "id-effect1", 0, module);
  s.windows.expire1 = platform::profileReadInt("common", "id-expire1", 86400, module);
  s.windows.effect2 = platform::profileReadInt("common", "id-effect2", 0, module);
  s.windows.expire2 = platform::profileReadInt("common", "id-expire2", 86400, module);
  iniReadStringSet(kHostConfig, "common", "security-cards", s.securityCards);
  s.checkAddiWhenDevOpened = iniReadInt("common", "check-addi-when-dev-opened", 0, kHostConfig);
  s.enableCountIn = iniReadInt("common", "enable-count-in", 1, kHostConfig);
  s.enableServiceSound =
      platform::profileReadInt("data", "enable-service-sound", 1, kCurrentConfig);
  return s;
}

}  // namespace

const ChainSettings& chainSettings() {
  static const ChainSettings settings = loadChainSettings();
  return settings;
}

}  // namespace tavok
