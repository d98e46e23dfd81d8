#include "sdk/CommandFields.h"

#include <cstdio>
#include <cstdlib>

#include "utility/config/Config.h"
#include "utility/text/TextHelpers.h"

namespace tavok {

namespace {

constexpr uint32_t kBadCard = 0xFFFFFFFFu;

constexpr SettingKey<CommandFieldSettings> kRows[] = {
    intKey(SettingAt{SettingMoment::Once, SettingFile::Host}, "options", "force-3byte-card", 0,
           &CommandFieldSettings::force3ByteCard),
};

}  // namespace

uint32_t decimalWord(const std::string& text) {
  const char* p = text.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  unsigned long long magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + unsigned(*p - '0');
    if (magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  uint32_t value = uint32_t(magnitude);
  return negative ? uint32_t(0u - value) : value;
}

std::span<const SettingKey<CommandFieldSettings>> commandFieldSettingKeys() { return kRows; }

CommandFieldSettings loadCommandFieldSettings() {
  CommandFieldSettings s;
  readSettings(commandFieldSettingKeys(), s);
  return s;
}

std::array<int, 6> parseDateTimeFields(const std::string& text) {
  std::array<int, 6> v{};
  std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  return v;
}

uint32_t parseCardNumberText(const std::string& raw, const CommandFieldSettings& settings) {
  std::string text = trim(raw, " \r\n\t");
  std::size_t comma = text.find(',');
  if (comma != std::string::npos) {
    if (text.size() <= 3 || comma != 3) return kBadCard;
    int facility = 0, number = 0;
    std::sscanf(text.c_str(), "%d,%d", &facility, &number);
    return uint32_t(facility) * 65536u + uint32_t(number);
  }
  uint32_t value = decimalWord(text);
  return settings.force3ByteCard != 0 ? value & 0xFFFFFF : value;
}

CardNumber cardFromField(const std::string& field, const CommandFieldSettings& settings,
                         bool* halvesFlag) {
  CardNumber card;
  bool halves = false;
  if (field.size() == 18 || field.size() == 20) {
    parseCardDigits(card, field);
    halves = field.size() == 20;
  } else if (hasAlphaOrHigh(field)) {
    rawCardText(card, field);
    halves = true;
  } else {
    card.lo = parseCardNumberText(field, settings);
  }
  if (halvesFlag) *halvesFlag = halves;
  return card;
}

}  // namespace tavok
