#pragma once
#include <mutex>
#include <set>
#include <span>
#include <string>

#include "service/lists/ListDownload.h"
#include "utility/config/SettingKey.h"

namespace tavok {

class SyncRightManager;

// The one-time network white list of deployment variant 2: at each service
// start the list is downloaded once, compared with the previous download, and
// the ids that appeared or vanished are queued as grant or withdraw rights
// lines in the pending rights file of every known controller.

// Files in the current folder: the latest download and the one before.
extern const char* const kOneTimeListFile;     // "一次性网络白名单.txt"
extern const char* const kOneTimeListBackup;   // "一次性网络白名单.bak"
extern const char* const kOneTimeListHistory;  // ".\权限同步\app2生成历史"

// The ids of a list text: pieces between "<", ">", ",", " ", CR and LF made
// of ASCII letters and digits whose leading decimal number is above 0.
// Other pieces could add or end fields of a rights line and are dropped.
std::set<std::string> oneTimeListIds(const std::string& text);

// The rights lines for a change from oldText to newText: one withdraw line
// per vanished id, then one grant line per new id, each ending in "\r\n".
std::string oneTimeListChange(const std::string& oldText, const std::string& newText);

// A controller id may be learned and delivered to: a safe file-name
// component without ";" (the separator of the stored list).
bool isValidGlobalId(const std::string& id);

// The known controller ids, seeded from [app2] globalIds (module folder)
// while empty and written back whole when an id is added. The service's
// ids are kept with its list checks (ListChecks), for the process; a test
// makes its own. Any thread.
class KnownGlobalIds {
 public:
  // Field 5 of a connection-check text joins the ids.
  void learn(const std::string& text);
  // The ids, seeding them from the configuration when empty.
  std::set<std::string> ids();

 private:
  void seed();

  std::mutex m_;
  std::set<std::string> ids_;  // Guarded by m_.
};

struct OneTimeListSettings {
  std::string code;             // [app2] code
  std::string whiteUrl;         // [app2] white-url, "%s" takes the code
  std::string hostGlobalIds;    // [app2] globalids of the host folder
  ListDownloadBounds download;  // [common] list-download-timeout and -max-mb
};

// The rows of the first three, read at each start (appId 2 only).
std::span<const SettingKey<OneTimeListSettings>> oneTimeListSettingKeys();

// Downloads the list and queues its changes (the settings already read)
// through rights for the host list's controllers and those of known.
void runOneTimeWhiteList(const OneTimeListSettings& settings, KnownGlobalIds& known,
                         SyncRightManager& rights);
// At each service start: does nothing unless appId is 2; reads the settings
// and runs the list for known and the process's rights manager.
// Door-service thread, before the endpoints open.
void refreshOneTimeWhiteList(KnownGlobalIds& known);

}  // namespace tavok
