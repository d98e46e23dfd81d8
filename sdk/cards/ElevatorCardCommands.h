#pragma once
#include <span>
#include <string>

#include "sdk/CommandFields.h"
#include "sdk/CommandParams.h"
#include "utility/config/SettingKey.h"

namespace tavok {

// cmdcodes 31 to 34: the desktop IC-card reader and the elevator cards it
// writes. Each command holds the reader's lock for its whole sequence.
//
// [card] start-floor-block (default 32, config.ini of the host program's
// folder, read once by the process and handed in) is the card's directory
// block S; 33 and 34 answer
// "FAILED-NONE-Bad parameter" before any reader call unless
// isUsableStartBlock(S).

// [card] start-floor-block of the host program's config.ini.
struct ElevatorCardSettings {
  int startFloorBlock = 32;
};

// 31: loads the reader's library and opens the port in params[0] (0 searches
// COM1 to COM15); beeps 300 ms.
std::string openIcReader(const CommandParams& params);
// 32: closes and unloads the reader; always "OK-NONE-Success".
std::string closeIcReader(const CommandParams& params);
// 33: writes validity ([4], [5]), options ([6]-[10]) and floors ([11]) on the
// card; [3] is the card number seeding the checksum (0 or empty: the serial
// of the card on the reader).
// The card number is parsed with fields.
std::string issueElevatorCard(const CommandParams& params, const ElevatorCardSettings& card,
                              const CommandFieldSettings& fields);
// 34: writes a validity that ends now and an empty floor directory on the
// card on the reader.
std::string cancelElevatorCard(const CommandParams& params, const ElevatorCardSettings& card);

std::span<const SettingKey<ElevatorCardSettings>> elevatorCardSettingKeys();
// Reads the rows from the file now.
ElevatorCardSettings loadElevatorCardSettings();

}  // namespace tavok
