/*
 * Stores finished batches in the database and falls back on the keeper when it cannot be reached.
 * saveBatch() works on a copy of the insert settings, so the lock is held only while copying and
 * not during a database call. One process-wide instance, built on first use, ties hand-over,
 * keeper and settings together.
 */
#include "service/storage/RecordStorage.h"

#include <ctime>

#include "service/storage/RecordDatabase.h"
#include "utility/base/Config.h"

namespace tavok {

RecordStorage::RecordStorage(RecordHandOver::Clock clock) : handOver_(std::move(clock)) {}

void RecordStorage::setInsertSettings(const InsertSettings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  insert_ = settings;
}

InsertSettings RecordStorage::insertSettings() {
  std::lock_guard<std::mutex> lock(mutex_);
  return insert_;
}

void RecordStorage::saveBatch(RecordBatch& batch) {
  const InsertSettings settings = insertSettings();
  if (!settings.databaseConfigured) {
    storeRecords(batch.records, settings);  // logs that there is no connection
    batch.records.clear();
    return;
  }
  // Asked before the database, so a new batch joins records already waiting instead of being
  // stored ahead of them.
  if (keeper_.keepIfHolding(batch.records)) return;
  if (storeRecords(batch.records, settings) == StoreOutcome::unreachable)
    keeper_.keep(batch.records);
}

RecordStorage& recordStorage() {
  static RecordStorage storage([] { return static_cast<int64_t>(std::time(nullptr)); });
  return storage;
}

std::string recordSpoolPath() {
  const std::string module = moduleDir();
  return module.empty() ? ".\\data\\records.spool" : module + "/data/records.spool";
}

}  // namespace tavok
