#include "service/lists/OneTimeWhiteList.h"

#include <vector>

#include "platform/Files.h"
#include "service/rights/RightsFiles.h"
#include "service/rights/SyncRightManager.h"
#include "utility/config/Config.h"
#include "utility/config/ProcessSettings.h"
#include "utility/log/LogEscape.h"
#include "utility/log/RunLog.h"
#include "utility/log/WriteFile.h"
#include "utility/text/PathHelpers.h"
#include "utility/text/TextHelpers.h"
#include "utility/text/TextTemplate.h"
#include "utility/text/TimeHelpers.h"

namespace tavok {

const char* const kOneTimeListFile = "一次性网络白名单.txt";
const char* const kOneTimeListBackup = "一次性网络白名单.bak";
const char* const kOneTimeListHistory = ".\\权限同步\\app2生成历史";

namespace {

constexpr char kTrimSet[] = "\r\n\t ";

// "%s" is the id; the sequence field is the operation: 1 grant, 2 withdraw.
constexpr char kGrantLine[] =
    "【序号=1;卡号=%s;生效时间=2000-01-01 00:00:00;失效时间=2020-01-01 00:00:00;时段=0;"
    "读头=255;次数余额=65535;位置=未知;类型=0;反潜回=0;包裹=0;欠费=0;用户标志1=0;"
    "用户标志2=0;用户标志3=0;】";
constexpr char kWithdrawLine[] =
    "【序号=2;卡号=%s;生效时间=2000-01-01 00:00:00;失效时间=2020-01-01 00:00:00;时段=0;"
    "读头=255;次数余额=65535;位置=未知;类型=0;反潜回=0;包裹=0;欠费=0;用户标志1=0;"
    "用户标志2=0;用户标志3=0;】";

bool isAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Made of ASCII letters and digits, with a leading decimal number above 0.
bool isListId(const std::string& piece) {
  bool positive = false;
  for (char c : piece)
    if (!isAsciiAlnum(c)) return false;
  // Only the leading digits are looked at and no number is computed, so a long one cannot
  // overflow: "007a" passes on its 7, while "000", "a12" and an empty piece fail.
  for (char c : piece) {
    if (c < '0' || c > '9') break;
    if (c != '0') positive = true;
  }
  return positive;
}

std::string lineFor(const char* templateText, const std::string& id) {
  return fillTemplate(templateText, {id}) + "\r\n";
}

std::string joinIds(const std::set<std::string>& ids) {
  std::string text;
  // Each id ends in ";", so the ids a and b give "a;b;", which seedKnownIds splits again.
  for (const std::string& id : ids) text += id + ";";
  return text;
}

// Puts the previous download back as the latest, so that the next start
// works out the changes again; with no previous download, none is kept.
void restorePreviousList() {
  platform::removeFile(kOneTimeListFile);
  // A negative size means there is no backup. The backup is copied, not moved; the next run
  // deletes it before it rotates the files.
  if (fileSizeOf(kOneTimeListBackup) >= 0) platform::copyFile(kOneTimeListBackup, kOneTimeListFile);
}

// The host-folder list joined with the learned ids, valid ones only.
std::set<std::string> deliveryIds(const std::string& hostGlobalIds, KnownGlobalIds& known) {
  std::set<std::string> ids = known.ids();
  for (const std::string& piece : splitText(hostGlobalIds, ";")) {
    if (isValidGlobalId(piece))
      ids.insert(piece);
    else
      writeLogLine("app2忽略无效的控制器编号：%s\n", piece.c_str());
  }
  return ids;
}

// Writes the history file and the pending files; false when any write fails.
bool deliverChange(const std::string& change, const std::string& hostGlobalIds,
                   KnownGlobalIds& known, SyncRightManager& rights) {
  platform::createFolder(kRightsFolder);
  platform::createFolder(kOneTimeListHistory);
  const std::string history =
      std::string(kOneTimeListHistory) + "\\" + nowText("%Y%m%d%H%M%S") + ".txt";
  bool delivered = writeFile(history, change, "wb") == 0;
  for (const std::string& id : deliveryIds(hostGlobalIds, known))
    if (!rights.appendPendingRights(id, change)) delivered = false;
  return delivered;
}

}  // namespace

std::set<std::string> oneTimeListIds(const std::string& text) {
  std::set<std::string> ids;
  for (const std::string& piece : splitText(text, "<>, \r\n")) {
    if (isListId(piece)) ids.insert(piece);
  }
  return ids;
}

std::string oneTimeListChange(const std::string& oldText, const std::string& newText) {
  const std::set<std::string> oldIds = oneTimeListIds(oldText);
  const std::set<std::string> newIds = oneTimeListIds(newText);
  // Example: from "<12><15>" to "<15>,<20>" gives a withdraw line for 12, then a grant line for
  // 20, and nothing for 15. Within each group the ids follow text order, so 100 comes before 20.
  std::string change;
  for (const std::string& id : oldIds)
    if (newIds.count(id) == 0) change += lineFor(kWithdrawLine, id);
  for (const std::string& id : newIds)
    if (oldIds.count(id) == 0) change += lineFor(kGrantLine, id);
  return change;
}

bool isValidGlobalId(const std::string& id) {
  return isValidRightsKey(id) && id.find(';') == std::string::npos;
}

// The caller holds m_.
void KnownGlobalIds::seed() {
  if (!ids_.empty()) return;
  const std::string stored =
      iniReadText("app2", "globalIds", "", moduleConfigPath().c_str(), 10240);
  for (const std::string& piece : splitText(stored, ";", false, true)) {
    const std::string id = trim(piece, kTrimSet);
    if (isValidGlobalId(id)) ids_.insert(id);
  }
}

void KnownGlobalIds::learn(const std::string& text) {
  const std::vector<std::string> fields = splitText(text, "|", false, true);
  if (fields.size() < 6) return;
  const std::string id = trim(fields[5], kTrimSet);
  std::lock_guard<std::mutex> lock(m_);
  seed();
  if (ids_.count(id) != 0) return;
  if (!isValidGlobalId(id)) {
    if (!id.empty()) writeLogLine("app2忽略无效的控制器编号：%s\n", escapeControlBytes(id).c_str());
    return;
  }
  ids_.insert(id);
  iniWriteString("app2", "globalIds", joinIds(ids_), moduleConfigPath().c_str());
}

std::set<std::string> KnownGlobalIds::ids() {
  std::lock_guard<std::mutex> lock(m_);
  seed();
  return ids_;
}

void runOneTimeWhiteList(const OneTimeListSettings& settings, KnownGlobalIds& known,
                         SyncRightManager& rights) {
  if (settings.code.empty()) {
    writeLogLine("app2没有配置机器码\n");
    return;
  }
  const std::string url = fillTemplate(settings.whiteUrl, {settings.code});
  if (url.empty()) return;
  platform::removeFile(kOneTimeListBackup);
  platform::moveFile(kOneTimeListFile, kOneTimeListBackup);
  downloadList(url, kOneTimeListFile, settings.download);
  const std::string newText = readFile(kOneTimeListFile, "rb");
  if (newText.empty()) {
    writeLogLine("一次性网络白名单下载失败\n");
    restorePreviousList();
    return;
  }
  const std::string oldText = readFile(kOneTimeListBackup, "rb");
  if (oldText == newText) {
    writeLogLine("一次性网络白名单没有变化\n");
    return;
  }
  writeLogLine("一次性网络白名单需要更新\n");
  if (!deliverChange(oneTimeListChange(oldText, newText), settings.hostGlobalIds, known, rights))
    restorePreviousList();
}

constexpr SettingAt kModuleStart{SettingMoment::EachStart, SettingFile::Module};
constexpr SettingKey<OneTimeListSettings> kRows[] = {
    textKey(kModuleStart, "app2", "code", 1023, &OneTimeListSettings::code),
    textKey(kModuleStart, "app2", "white-url", 1023, &OneTimeListSettings::whiteUrl),
    textKey(SettingAt{SettingMoment::EachStart, SettingFile::Host}, "app2", "globalids", 10239,
            &OneTimeListSettings::hostGlobalIds),
};

std::span<const SettingKey<OneTimeListSettings>> oneTimeListSettingKeys() { return kRows; }

void refreshOneTimeWhiteList(KnownGlobalIds& known) {
  if (appId() != 2) return;
  OneTimeListSettings settings;
  readSettings(oneTimeListSettingKeys(), settings);
  settings.download = readListDownloadBounds();
  runOneTimeWhiteList(settings, known, SyncRightManager::instance());
}

}  // namespace tavok
