#pragma once
#include <span>
#include <string>

#include "utility/config/SettingKey.h"
#include "utility/devices/CCardReader_SDT.h"
#include "utility/parsing/IdCardInfo.h"

namespace tavok {

// One read of the local ID-card reader: -1 at once, loading nothing, when
// [port] fix in the host program's config.ini is 0 (the default: no local
// reader); otherwise a CCardReader_SDT with the preset port (0: none) is
// initialised, reads the card into info with the port text ("端口%d") and
// the photo bitmap moved to dest, and is closed. 0 when the card was read.
// parse: the settings the document text is parsed with.
int readLocalIdCard(IdCardInfo& info, std::string& portText, const std::string& dest,
                    int presetPort, const IdParserSettings& parse,
                    const LocalReadOptions& options = {});

// [port] fix of the host program's config.ini (0: no local reader), read at
// each call.
struct LocalIdCardSettings {
  int fix = 0;
};
std::span<const SettingKey<LocalIdCardSettings>> localIdCardSettingKeys();

}  // namespace tavok
