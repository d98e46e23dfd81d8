#include "service/lists/ListRebuild.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Files.h"
#include "service/lists/KeyConversion.h"
#include "service/lists/KeySet.h"
#include "service/lists/ListDatabase.h"
#include "service/lists/ListDownload.h"
#include "service/lists/ListFile.h"
#include "service/services.h"
#include "utility/devices/SoundPlayer.h"
#include "utility/log/RunLog.h"
#include "utility/text/PathHelpers.h"

namespace tavok {

namespace {

// One source of a list, in the order a rebuild uses them.
struct ListSource {
  bool used;
  std::function<int(KeySetBuilder&)> load;  // 0, or -1 for a failed list
  const char* failureLine;
};

int fromFile(KeySetBuilder& keys, UserTable& users, const char* path, const char* conversionKey) {
  const KeyConversion conversion = readKeyConversion("common", conversionKey);
  return loadListFile(keys, path, &conversion, users);
}

// A failed download leaves the file of the last good one, which is loaded.
int fromNetwork(KeySetBuilder& keys, UserTable& users, const std::string& url,
                const ListDownloadBounds& bounds, const char* path, const char* conversionKey) {
  downloadList(url, path, bounds);
  return fromFile(keys, users, path, conversionKey);
}

ListDownloadBounds downloadBounds(const BizHandler::Settings& s) {
  ListDownloadBounds bounds;
  bounds.seconds = s.commonListDownloadTimeout;
  bounds.mib = s.commonListDownloadMaxMb;
  return bounds;
}

int fromDatabase(KeySetBuilder& keys, UserTable& users, const std::string& query,
                 const std::string& connection, const char* conversionKey) {
  const KeyConversion conversion = readKeyConversion("db", conversionKey);
  return loadListFromDb(keys, query, connection, &conversion, users);
}

bool databaseUsed(int enabled, const std::string& query, const std::string& connection) {
  return enabled != 0 && !query.empty() && !connection.empty();
}

std::vector<ListSource> whiteSources(const BizHandler::Settings& s, UserTable& u) {
  using K = KeySetBuilder;
  return {
      {true, [&u](K& k) { return fromFile(k, u, "白名单.txt", "convert-whiltefile"); },
       "打开白名单文件失败\n"},
      {!s.commonWhiteUrl.empty(),
       [&u, url = s.commonWhiteUrl, bounds = downloadBounds(s)](K& k) {
         return fromNetwork(k, u, url, bounds, "网络白名单.txt", "convert-netwhiltefile");
       },
       "打开网络白名单失败\n"},
      {databaseUsed(s.dbEnableWhiteList, s.dbSqlwhite, s.dbWhitedb),
       [&u, sql = s.dbSqlwhite, db = s.dbWhitedb](K& k) {
         return fromDatabase(k, u, sql, db, "convert-white");
       },
       "获取数据库白名单失败\n"},
      {databaseUsed(s.dbEnableWhite2List, s.dbSqlwhite2, s.dbWhitedb2),
       [&u, sql = s.dbSqlwhite2, db = s.dbWhitedb2](K& k) {
         return fromDatabase(k, u, sql, db, "convert-white2");
       },
       "获取数据库白名单2失败\n"},
  };
}

std::vector<ListSource> blackSources(const BizHandler::Settings& s, UserTable& u) {
  using K = KeySetBuilder;
  return {
      {true, [&u](K& k) { return fromFile(k, u, "黑名单.txt", "convert-blackfile"); },
       "打开黑名单文件失败\n"},
      {!s.commonBlackUrl.empty(),
       [&u, url = s.commonBlackUrl, bounds = downloadBounds(s)](K& k) {
         return fromNetwork(k, u, url, bounds, "网络黑名单.txt", "convert-netblackfile");
       },
       "打开网络黑名单失败\n"},
      {databaseUsed(s.dbEnableBlackList, s.dbSqlblack, s.dbBlackdb),
       [&u, sql = s.dbSqlblack, db = s.dbBlackdb](K& k) {
         return fromDatabase(k, u, sql, db, "convert-black");
       },
       "获取数据库黑名单失败\n"},
  };
}

// The list of every used source; null after the first failing one (its
// line logged and the error sound played).
std::shared_ptr<const KeySet> buildList(const std::vector<ListSource>& sources,
                                        const SoundFileSettings& sound) {
  KeySetBuilder keys;
  for (const ListSource& source : sources) {
    if (!source.used || source.load(keys) == 0) continue;
    writeLogLine("%s", source.failureLine);
    playSound(".\\error.wav", sound);
    return nullptr;
  }
  return keys.finish();
}

// The running copy shows what is in force; nothing reads it. It is written
// from the set, so the list is not held a second time as one text.
void writeRunningCopy(const KeySet& set, const char* path) {
  std::FILE* file = platform::openFile(path, "w");
  bool written = file != nullptr && set.writeLines(file);
  if (file != nullptr && std::fclose(file) != 0) written = false;
  if (!written) writeLogLine("写文本文件数据失败，文件名=%s\n", path);
}

// A pending set no checker took over goes with the new one.
void handOver(std::shared_ptr<const KeySet> set, std::shared_ptr<const KeySet>& slot,
              const char* runningCopy) {
  writeRunningCopy(*set, runningCopy);
  slot = std::move(set);
}

}  // namespace

void rebuildLists(std::mutex& listLock, UserTable& users, const BizHandler::Settings& settings,
                  const SoundFileSettings& sound, std::shared_ptr<const KeySet>& pendingWhite,
                  std::shared_ptr<const KeySet>& pendingBlack) {
  std::lock_guard<std::mutex> lock(listLock);
  writeLogLine("正在加载白名单...\n");
  std::shared_ptr<const KeySet> white = buildList(whiteSources(settings, users), sound);
  const bool whiteBuilt = white != nullptr;
  if (whiteBuilt) handOver(std::move(white), pendingWhite, "data/白名单_running.txt");
  writeLogLine("加载白名单结束...\n");
  writeLogLine("正在加载黑名单...\n");
  // A failed white rebuild leaves the black list as it is in this cycle.
  if (whiteBuilt) {
    std::shared_ptr<const KeySet> black = buildList(blackSources(settings, users), sound);
    if (black) handOver(std::move(black), pendingBlack, "data/黑名单_running.txt");
  }
  writeLogLine("加载黑名单结束...\n");
}

}  // namespace tavok
