#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "utility/config/SettingKey.h"
#include "utility/wire/CardNumber.h"

namespace tavok {

// The parameter parsers the controller commands share.

// [options] force-3byte-card of the host-program-folder config.ini; the
// process reads it once (sdk/Process) and the commands get it from there.
struct CommandFieldSettings {
  int force3ByteCard = 0;
};
std::span<const SettingKey<CommandFieldSettings>> commandFieldSettingKeys();
// Reads the rows from the file now.
CommandFieldSettings loadCommandFieldSettings();

// "%d-%d-%d %d:%d:%d": year, month, day, hour, minute, second; fields the
// text does not supply are 0.
std::array<int, 6> parseDateTimeFields(const std::string& text);

// A numeric card text, trimmed of " \r\n\t": "fff,nnnnn" (the comma at
// index 3) gives fff * 65536 + nnnnn, a comma anywhere else or a text of 3
// characters or fewer with a comma gives 0xFFFFFFFF; otherwise the decimal
// value, cut to 24 bits with [options] force-3byte-card.
uint32_t parseCardNumberText(const std::string& text, const CommandFieldSettings& settings);

// strtoul in base 10 with a 32-bit unsigned long: a value out of range
// saturates at 0xFFFFFFFF, a leading '-' negates in 32 bits.
uint32_t decimalWord(const std::string& text);

// The card road: 18 or 20 characters -> parseCardDigits; a letter or a byte
// above 127 -> rawCardText (*halvesFlag set); else hi 0 and lo
// parseCardNumberText. A 20-character field also sets *halvesFlag.
CardNumber cardFromField(const std::string& field, const CommandFieldSettings& settings,
                         bool* halvesFlag = nullptr);

}  // namespace tavok
