// BizHandler::loadStorageSettings: what record storage reads of the
// configuration, loaded with the other settings at each start.
#include <vector>

#include "platform/Profile.h"
#include "service/services.h"
#include "utility/config/Config.h"

namespace tavok {

namespace {

using Settings = BizHandler::Settings;

constexpr std::size_t kStatementRoom = 10240;  // one less is kept
constexpr std::size_t kUrlRoom = 1024;

struct IntKey {
  const char* section;
  const char* key;
  int defaultValue;
  int Settings::*field;
};

// Module folder, [db<appId>] then [db].
const IntKey kDbInts[] = {
    {"db", "buffer-size", 20, &Settings::dbBufferSize},
    {"db", "not-save-repeat-time", 0, &Settings::dbNotSaveRepeatTime},
    {"db", "isStrTime", 1, &Settings::dbIsStrTime},
    {"db", "keep-in-memory", 10000, &Settings::dbKeepInMemory},
    {"db", "journal", 1, &Settings::dbJournal},
    {"db", "journal-sync", 0, &Settings::dbJournalSync},
};

// Module folder.
const IntKey kModuleInts[] = {
    {"data", "parse-image", 1, &Settings::dataParseImage},
    {"data", "convert-image", 1, &Settings::dataConvertImage},
};

}  // namespace

void BizHandler::loadStorageSettings() {
  const std::string path = moduleConfigPath();
  const int app = appId();
  for (const IntKey& k : kDbInts)
    settings.*k.field = readProfileIntIndexed(app, k.section, k.key, k.defaultValue, path);
  for (const IntKey& k : kModuleInts)
    settings.*k.field = platform::profileReadInt(k.section, k.key, k.defaultValue, path);
  settings.dbSqlstr = readProfileTextIndexed(app, "db", "sqlstr", "", path, kStatementRoom);
  std::vector<char> url(kUrlRoom);
  std::size_t n =
      platform::profileReadString("common", "save-rec-url", "", url.data(), url.size(), path);
  settings.commonSaveRecUrl.assign(url.data(), n);
}

}  // namespace tavok
