#include "service/verify/ChainSettings.h"

#include "utility/text/TextHelpers.h"

namespace tavok {

namespace {

using File = ChainFileSettings;
constexpr SettingAt kModule{SettingMoment::Once, SettingFile::Module};
constexpr SettingAt kHost{SettingMoment::Once, SettingFile::Host};
// As the list readers read a list: at most 10,239 characters.
constexpr std::size_t kListRoom = 10239;
constexpr SettingKey<File> kRows[] = {
    intKey(kModule, "common", "id-proc-mode", 15, &File::idProcMode),
    intKey(kModule, "common", "ic-proc-mode", 15, &File::icProcMode),
    intKey(kModule, "common", "id-effect1", 0, &File::idEffect1),
    intKey(kModule, "common", "id-expire1", 86400, &File::idExpire1),
    intKey(kModule, "common", "id-effect2", 0, &File::idEffect2),
    intKey(kModule, "common", "id-expire2", 86400, &File::idExpire2),
    textKey(kHost, "common", "security-cards", kListRoom, &File::securityCards),
    intKey(kHost, "common", "check-addi-when-dev-opened", 0, &File::checkAddiWhenDevOpened),
    intKey(kHost, "common", "enable-count-in", 1, &File::enableCountIn),
    // "config.ini" to the profile functions: the current folder's.
    intKey(SettingAt{SettingMoment::Once, SettingFile::CurrentFolder}, "data",
           "enable-service-sound", 1, &File::enableServiceSound),
};

ChainSettings loadChainSettings() {
  File f;
  readSettings(chainSettingKeys(), f);
  ChainSettings s;
  s.idProcMode = f.idProcMode;
  s.icProcMode = f.icProcMode;
  s.windows.effect1 = f.idEffect1;
  s.windows.expire1 = f.idExpire1;
  s.windows.effect2 = f.idEffect2;
  s.windows.expire2 = f.idExpire2;
  for (const std::string& card : splitText(f.securityCards, ";")) s.securityCards.insert(card);
  s.checkAddiWhenDevOpened = f.checkAddiWhenDevOpened;
  s.enableCountIn = f.enableCountIn;
  s.enableServiceSound = f.enableServiceSound;
  return s;
}

}  // namespace

std::span<const SettingKey<ChainFileSettings>> chainSettingKeys() { return kRows; }

const ChainSettings& chainSettings() {
  static const ChainSettings settings = loadChainSettings();
  return settings;
}

}  // namespace tavok
