#include "service/storage/RecordStorage.h"

#include <algorithm>
#include <ctime>

#include "platform/Files.h"
#include "service/storage/RecordDatabase.h"
#include "service/storage/RecordRejects.h"
#include "service/storage/RecordUpload.h"
#include "utility/config/Config.h"
#include "utility/log/RunLog.h"

namespace tavok {

RecordStorage::RecordStorage(RecordHandOver::Clock clock)
    : handOver_(std::move(clock), &journal_) {}

void RecordStorage::setMemoryBound(std::size_t records, bool applies) {
  bound_ = records;
  bounded_ = applies;
  queued_.store(0);
}

int RecordStorage::handToPool(std::unique_ptr<RecordBatch>& batch, const Enqueue& enqueue) {
  const std::size_t records = batch->records.size();
  if (bounded_ && queued_.load() + keeper_.inMemory() + records > bound_) {
    keeper_.spool(*batch);
    batch.reset();
    return 0;
  }
  queued_.fetch_add(records);
  const int rc = enqueue(batch);
  if (rc != 0) queued_.fetch_sub(records);
  return rc;
}

void RecordStorage::leftPool(std::size_t records) {
  std::size_t now = queued_.load();
  while (!queued_.compare_exchange_weak(now, now - std::min(now, records))) {
  }
}

void RecordStorage::setInsertSettings(const InsertSettings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  insert_ = settings;
}

InsertSettings RecordStorage::insertSettings() {
  std::lock_guard<std::mutex> lock(mutex_);
  return insert_;
}

void RecordStorage::saveBatch(RecordBatch& batch) {
  if (!insertSettings().databaseConfigured) {
    std::vector<RefusedRecord> refused;
    storeRecords(batch.records, insertSettings(), refused);  // logs that there is no connection
    batch.records.clear();
    journal_.release(batch.journal);
    return;
  }
  if (keeper_.keepIfHolding(batch)) return;
  if (storeInDatabase(batch.records) == StoreOutcome::unreachable)
    keeper_.keep(batch);
  else
    journal_.release(batch.journal);
}

void RecordStorage::uploadBatch(RecordBatch& batch, const std::string& urlTemplate) {
  if (keeper_.keepIfHolding(batch)) return;
  if (uploadRecords(batch.records, urlTemplate) == StoreOutcome::unreachable)
    keeper_.keep(batch);
  else
    journal_.release(batch.journal);
}

StoreOutcome RecordStorage::storeInDatabase(std::vector<MsgRecord>& records,
                                            AllRefused whenAllRefused) {
  std::vector<RefusedRecord> refused;
  const StoreOutcome outcome = storeRecords(records, insertSettings(), refused, whenAllRefused);
  if (refused.empty()) return outcome;
  const std::string path = recordRejectPath();
  if (!appendToRejectFile(path, refused)) {
    // Kept for the retry rather than lost; they come after the ones kept.
    for (RefusedRecord& r : refused) records.push_back(std::move(r.record));
    return StoreOutcome::unreachable;
  }
  writeLogLine("%zu records refused by the database, written to %s\n", refused.size(),
               path.c_str());
  return outcome;
}

void RecordStorage::reloadRejected(const std::string& reloadPath) {
  if (!platform::pathExists(reloadPath)) return;
  std::vector<MsgRecord> records;
  std::size_t unreadable = 0;
  if (!readRejectFile(reloadPath, records, unreadable)) {
    writeLogLine("错误：无法读取记录重新入库文件=%s\n", reloadPath.c_str());
    return;
  }
  if (unreadable > 0) {
    writeLogLine("错误：记录重新入库文件%s有%zu行无法读取，已改名保留\n", reloadPath.c_str(),
                 unreadable);
    platform::moveFile(reloadPath, reloadPath + ".unreadable");
  }
  const std::size_t count = records.size();
  // Refused once already: a record refused again goes back to the reject
  // file even when no record beside it is stored.
  // What the database cannot take now goes to the spool, which outlives a
  // kill as the reload file did.
  if (storeInDatabase(records, AllRefused::refuse) == StoreOutcome::unreachable) {
    RecordBatch batch;
    batch.records = std::move(records);
    keeper_.spool(batch);
  }
  if (unreadable == 0) platform::removeFile(reloadPath);
  writeLogLine("%zu records restored from the reject file\n", count);
}

RecordStorage& recordStorage() {
  static RecordStorage storage([] { return static_cast<int64_t>(std::time(nullptr)); });
  return storage;
}

namespace {

std::string dataFile(const char* name) {
  const std::string module = moduleDir();
  return module.empty() ? std::string(".\\data\\") + name : module + "/data/" + name;
}

}  // namespace

std::string recordSpoolPath() { return dataFile("records.spool"); }
std::string recordRejectPath() { return dataFile("records.rejected"); }
std::string recordReloadPath() { return dataFile("records.reload"); }
std::string recordDataFolder() {
  const std::string module = moduleDir();
  return module.empty() ? ".\\data" : module + "/data";
}

}  // namespace tavok
