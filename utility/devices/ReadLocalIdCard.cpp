#include "utility/devices/ReadLocalIdCard.h"

#include "utility/config/Config.h"

namespace tavok {

int readLocalIdCard(IdCardInfo& info, std::string& portText, const std::string& dest,
                    int presetPort, const IdParserSettings& parse,
                    const LocalReadOptions& options) {
  if (readSettingInt(localIdCardSettingKeys()[0].place, 0) == 0) return -1;
  CCardReader_SDT reader(presetPort, parse, options);
  if (!reader.init()) return -1;
  const bool read = reader.read(info, &portText, dest);
  reader.close();
  return read ? 0 : -1;
}

namespace {
constexpr SettingKey<LocalIdCardSettings> kLocalRows[] = {
    intKey(SettingAt{SettingMoment::EachCall, SettingFile::Host}, "port", "fix", 0,
           &LocalIdCardSettings::fix),
};
}  // namespace

std::span<const SettingKey<LocalIdCardSettings>> localIdCardSettingKeys() { return kLocalRows; }

}  // namespace tavok
