// BizHandler::loadStorageSettings: what record storage reads of the
// configuration, loaded with the other settings at each start.
#include "service/storage/StorageSettings.h"

#include "utility/config/ProcessSettings.h"

namespace tavok {

namespace {

using Settings = BizHandler::Settings;

constexpr std::size_t kStatementRoom = 10239;
constexpr std::size_t kUrlRoom = 1023;

constexpr SettingAt kModule{SettingMoment::EachStart, SettingFile::Module};
// Module folder, [db<appId>] then [db].
constexpr SettingAt kModuleDb{SettingMoment::EachStart, SettingFile::Module,
                              SettingSection::IndexedThenPlain};

constexpr SettingKey<Settings> kRows[] = {
    intKey(kModuleDb, "db", "buffer-size", 20, &Settings::dbBufferSize),
    intKey(kModuleDb, "db", "not-save-repeat-time", 0, &Settings::dbNotSaveRepeatTime),
    intKey(kModuleDb, "db", "isStrTime", 1, &Settings::dbIsStrTime),
    intKey(kModuleDb, "db", "keep-in-memory", 10000, &Settings::dbKeepInMemory),
    intKey(kModuleDb, "db", "journal", 1, &Settings::dbJournal),
    intKey(kModuleDb, "db", "journal-sync", 0, &Settings::dbJournalSync),
    intKey(kModule, "data", "parse-image", 1, &Settings::dataParseImage),
    intKey(kModule, "data", "convert-image", 1, &Settings::dataConvertImage),
    textKey(kModuleDb, "db", "sqlstr", kStatementRoom, &Settings::dbSqlstr),
    textKey(kModule, "common", "save-rec-url", kUrlRoom, &Settings::commonSaveRecUrl),
};

}  // namespace

std::span<const SettingKey<Settings>> storageSettingKeys() { return kRows; }

void BizHandler::loadStorageSettings() { readSettings(storageSettingKeys(), settings, appId()); }

}  // namespace tavok
