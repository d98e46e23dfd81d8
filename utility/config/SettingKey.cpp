#include "utility/config/SettingKey.h"

#include <vector>

#include "platform/Profile.h"
#include "utility/config/Config.h"
#include "utility/config/ConfigDescramble.h"

namespace tavok {

namespace {

// The three forms of ".\config.ini" (see Config.h) and the static one.
std::string pathOf(SettingFile file) {
  switch (file) {
    case SettingFile::Module:
      return moduleConfigPath();
    case SettingFile::Host:
      return absoluteIniPath(".\\config.ini");
    case SettingFile::CurrentFolder:
      return ".\\config.ini";
    case SettingFile::HostStatic:
      return absoluteIniPath(".\\config\\static.ini");
  }
  return {};
}

std::string readText(const SettingPlace& p, const char* key, int index) {
  const std::string path = pathOf(p.at.file);
  const std::string section = p.section;
  std::vector<char> buffer(p.room + 1);
  std::size_t n = 0;
  switch (p.at.form) {
    case SettingSection::Plain:
      n = platform::profileReadString(section, key, p.textDefault, buffer.data(), buffer.size(),
                                      path);
      break;
    case SettingSection::IndexedThenPlain:
      n = readProfileStringIndexed(index, section, key, p.textDefault, buffer.data(), buffer.size(),
                                   path);
      break;
    case SettingSection::IndexedOnly:
      n = platform::profileReadString(section + std::to_string(index), key, p.textDefault,
                                      buffer.data(), buffer.size(), path);
      break;
  }
  return std::string(buffer.data(), n);
}

}  // namespace

int readSettingInt(const SettingPlace& p, int index) {
  const std::string path = pathOf(p.at.file);
  int value = p.intDefault;
  switch (p.at.form) {
    case SettingSection::Plain:
      value = platform::profileReadInt(p.section, p.key, p.intDefault, path);
      break;
    case SettingSection::IndexedThenPlain:
      value = readProfileIntIndexed(index, p.section, p.key, p.intDefault, path);
      break;
    case SettingSection::IndexedOnly:
      value =
          platform::profileReadInt(p.section + std::to_string(index), p.key, p.intDefault, path);
      break;
  }
  if (p.bound == SettingBound::PositiveOrDefault && value < 1) return p.intDefault;
  return value;
}

std::string readSettingText(const SettingPlace& p, int index) {
  if (p.scrambledKey) {
    const std::string scrambled = readText(p, p.scrambledKey, index);
    if (!scrambled.empty()) return descrambleConfigValue(scrambled);
  }
  return readText(p, p.key, index);
}

}  // namespace tavok
