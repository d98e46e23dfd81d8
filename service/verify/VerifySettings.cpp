// BizHandler::loadListAndCheckSettings: what the list rebuild and the checks
// read of the configuration, loaded with the other settings at each start.
#include "service/verify/VerifySettings.h"

#include "service/lists/ListDownload.h"
#include "utility/config/ProcessSettings.h"

namespace tavok {

namespace {

using Settings = BizHandler::Settings;

constexpr std::size_t kLongText = 10239;
constexpr std::size_t kShortText = 1023;
// The [db] texts keep one byte less than the module folder's long texts.
constexpr std::size_t kDbText = 10238;

constexpr SettingAt kModule{SettingMoment::EachStart, SettingFile::Module};
// Module folder, [db<appId>] then [db].
constexpr SettingAt kModuleDb{SettingMoment::EachStart, SettingFile::Module,
                              SettingSection::IndexedThenPlain};
constexpr SettingAt kHost{SettingMoment::EachStart, SettingFile::Host};

constexpr SettingKey<Settings> kRows[] = {
    intKey(kModule, "common", "not-allow-repeat-time", 0, &Settings::commonNotAllowRepeatTime),
    intKey(kModule, "common", "allow-all-id", 0, &Settings::commonAllowAllId),
    intKey(kModule, "common", "allow-all-ic", 0, &Settings::commonAllowAllIc),
    intKey(kModule, "common", "allow-eff-time", 0, &Settings::commonAllowEffTime),
    textKey(kModule, "common", "white-url", kLongText, &Settings::commonWhiteUrl),
    textKey(kModule, "common", "black-url", kLongText, &Settings::commonBlackUrl),
    textKey(kModule, "common", "online-url", kShortText, &Settings::commonOnlineUrl),
    textKey(kModule, "common", "online-success-flag", kShortText,
            &Settings::commonOnlineSuccessFlag),
    intKey(kModuleDb, "db", "enable-white", 1, &Settings::dbEnableWhiteList),
    intKey(kModuleDb, "db", "enable-white2", 1, &Settings::dbEnableWhite2List),
    intKey(kModuleDb, "db", "enable-black", 1, &Settings::dbEnableBlackList),
    textKey(kModuleDb, "db", "sqlwhite", kDbText, &Settings::dbSqlwhite),
    textKey(kModuleDb, "db", "sqlwhite2", kDbText, &Settings::dbSqlwhite2),
    textKey(kModuleDb, "db", "sqlblack", kDbText, &Settings::dbSqlblack),
    textKey(kModuleDb, "db", "checktotaltimes", kDbText, &Settings::dbChecktotaltimes),
    textKey(kModuleDb, "db", "checkremaintimes", kDbText, &Settings::dbCheckremaintimes),
    textKey(kModuleDb, "db", "checktimes", kDbText, &Settings::dbChecktimes),
    textKey(kModuleDb, "db", "manual-in-auto-out", kDbText, &Settings::dbManualInAutoOut),
    connectionKey(kModuleDb, "db", "whitedb", "whitedb-crypt", kDbText, &Settings::dbWhitedb),
    connectionKey(kModuleDb, "db", "whitedb2", "whitedb-crypt2", kDbText, &Settings::dbWhitedb2),
    connectionKey(kModuleDb, "db", "blackdb", "blackdb-crypt", kDbText, &Settings::dbBlackdb),
    // The host program's folder.
    intKey(kHost, "common", "fill-nbr2memo", 1, &Settings::commonFillNbr2memo),
    intKey(kHost, "common", "online-mode", 0, &Settings::commonOnlineMode),
    intKey(kHost, "common", "online-timeouts", 5000, &Settings::commonOnlineTimeouts),
    intKey(kHost, "app5", "enabled", 0, &Settings::app5Enabled),
    textKey(kHost, "common", "white-prefix", kShortText, &Settings::commonWhitePrefix),
    textKey(kHost, "common", "black-prefix", kShortText, &Settings::commonBlackPrefix),
};

}  // namespace

std::span<const SettingKey<Settings>> verifySettingKeys() { return kRows; }

void BizHandler::loadListAndCheckSettings() {
  readSettings(verifySettingKeys(), settings, appId());
  const ListDownloadBounds bounds = readListDownloadBounds();
  settings.commonListDownloadTimeout = bounds.seconds;
  settings.commonListDownloadMaxMb = bounds.mib;
}

}  // namespace tavok
