// BizHandler::loadListAndCheckSettings: what the list rebuild and the checks
// read of the configuration, loaded with the other settings at each start.
#include <vector>

#include "platform/Profile.h"
#include "service/lists/ListDownload.h"
#include "service/services.h"
#include "utility/config/Config.h"
#include "utility/config/ConfigDescramble.h"

namespace tavok {

namespace {

using Settings = BizHandler::Settings;

constexpr std::size_t kLongText = 10240;  // buffer sizes: one less is kept
constexpr std::size_t kShortText = 1024;
constexpr char kHostConfig[] = ".\\config.ini";

struct IntKey {
  const char* section;
  const char* key;
  int defaultValue;
  int Settings::*field;
};

struct TextKey {
  const char* section;
  const char* key;
  std::size_t buffer;
  std::string Settings::*field;
};

// A connection text and its scrambled form, which replaces it when set.
struct ConnectionKey {
  const char* key;
  const char* scrambledKey;
  std::string Settings::*field;
};

// Module folder.
const IntKey kModuleInts[] = {
    {"common", "not-allow-repeat-time", 0, &Settings::commonNotAllowRepeatTime},
    {"common", "allow-all-id", 0, &Settings::commonAllowAllId},
    {"common", "allow-all-ic", 0, &Settings::commonAllowAllIc},
    {"common", "allow-eff-time", 0, &Settings::commonAllowEffTime},
};
const TextKey kModuleTexts[] = {
    {"common", "white-url", kLongText, &Settings::commonWhiteUrl},
    {"common", "black-url", kLongText, &Settings::commonBlackUrl},
    {"common", "online-url", kShortText, &Settings::commonOnlineUrl},
    {"common", "online-success-flag", kShortText, &Settings::commonOnlineSuccessFlag},
};

// Module folder, [db<appId>] then [db].
const IntKey kDbInts[] = {
    {"db", "enable-white", 1, &Settings::dbEnableWhiteList},
    {"db", "enable-white2", 1, &Settings::dbEnableWhite2List},
    {"db", "enable-black", 1, &Settings::dbEnableBlackList},
};
const TextKey kDbTexts[] = {
    {"db", "sqlwhite", kLongText, &Settings::dbSqlwhite},
    {"db", "sqlwhite2", kLongText, &Settings::dbSqlwhite2},
    {"db", "sqlblack", kLongText, &Settings::dbSqlblack},
    {"db", "checktotaltimes", kLongText, &Settings::dbChecktotaltimes},
    {"db", "checkremaintimes", kLongText, &Settings::dbCheckremaintimes},
    {"db", "checktimes", kLongText, &Settings::dbChecktimes},
    {"db", "manual-in-auto-out", kLongText, &Settings::dbManualInAutoOut},
};
const ConnectionKey kDbConnections[] = {
    {"whitedb", "whitedb-crypt", &Settings::dbWhitedb},
    {"whitedb2", "whitedb-crypt2", &Settings::dbWhitedb2},
    {"blackdb", "blackdb-crypt", &Settings::dbBlackdb},
};

// The host program's folder.
const IntKey kHostInts[] = {
    {"common", "fill-nbr2memo", 1, &Settings::commonFillNbr2memo},
    {"common", "online-mode", 0, &Settings::commonOnlineMode},
    {"common", "online-timeouts", 5000, &Settings::commonOnlineTimeouts},
    {"app5", "enabled", 0, &Settings::app5Enabled},
};
const TextKey kHostTexts[] = {
    {"common", "white-prefix", kShortText, &Settings::commonWhitePrefix},
    {"common", "black-prefix", kShortText, &Settings::commonBlackPrefix},
};

std::string moduleText(const TextKey& k, const std::string& path) {
  std::vector<char> buffer(k.buffer);
  const std::size_t n =
      platform::profileReadString(k.section, k.key, "", buffer.data(), buffer.size(), path);
  return std::string(buffer.data(), n);
}

}  // namespace

void BizHandler::loadListAndCheckSettings() {
  const std::string path = moduleConfigPath();
  const int app = appId();
  for (const IntKey& k : kModuleInts)
    settings.*k.field = platform::profileReadInt(k.section, k.key, k.defaultValue, path);
  for (const TextKey& k : kModuleTexts) settings.*k.field = moduleText(k, path);
  const ListDownloadBounds bounds = readListDownloadBounds(path);
  settings.commonListDownloadTimeout = bounds.seconds;
  settings.commonListDownloadMaxMb = bounds.mib;
  for (const IntKey& k : kDbInts)
    settings.*k.field = readProfileIntIndexed(app, k.section, k.key, k.defaultValue, path);
  for (const TextKey& k : kDbTexts)
    settings.*k.field = readProfileTextIndexed(app, k.section, k.key, "", path, k.buffer - 1);
  for (const ConnectionKey& k : kDbConnections) {
    const std::string scrambled =
        readProfileTextIndexed(app, "db", k.scrambledKey, "", path, kLongText - 1);
    settings.*k.field = scrambled.empty()
                            ? readProfileTextIndexed(app, "db", k.key, "", path, kLongText - 1)
                            : descrambleConfigValue(scrambled);
  }
  for (const IntKey& k : kHostInts)
    settings.*k.field = iniReadInt(k.section, k.key, k.defaultValue, kHostConfig);
  for (const TextKey& k : kHostTexts)
    settings.*k.field = iniReadText(k.section, k.key, "", kHostConfig, k.buffer);
}

}  // namespace tavok
