// BizHandler::storeRecord and the storage steps of a service run.
#include <ctime>

#include "platform/Paths.h"
#include "platform/Profile.h"
#include "service/services.h"
#include "service/storage/CreateDbTables.h"
#include "service/storage/MonitorFeed.h"
#include "service/storage/RecordDatabase.h"
#include "service/storage/RecordStorage.h"
#include "service/storage/RecordUpload.h"
#include "utility/base/Config.h"
#include "utility/parsing/MsgRecord.h"

namespace tavok {

namespace {

constexpr std::size_t kConnectionTextRoom = 10240;

// The last second the door-service thread looked for an aged batch.
std::time_t gLastAgedCheck = 0;

// Read from the configuration for each batch, so switching the feed on or off needs no restart.
bool monitorFeedOn() {
  return platform::profileReadInt("mon", "handle", 0, moduleConfigPath()) != 0;
}

// The database store given to the pool. An empty batch has to return first, since back() needs a
// record. The feed gets only the newest record of the batch, and gets it before saveBatch(), which
// leaves the batch empty.
void saveToDatabase(RecordBatch& batch) {
  if (batch.records.empty()) return;
  if (monitorFeedOn()) writeMonitorFeed(batch.records.back());
  recordStorage().saveBatch(batch);
}

// Gathers the run's insert settings. The connection is looked up under the database index, not the
// app id, and either of the two connection texts is enough to count as configured.
InsertSettings insertSettingsOf(const BizHandler::Settings& s) {
  InsertSettings insert;
  insert.databaseIndex = appDbIndex();
  insert.appId = appId();
  insert.sql = s.dbSqlstr;
  insert.timeAsText = s.dbIsStrTime != 0;
  insert.photo.parseImage = s.dataParseImage != 0;
  insert.photo.convertImage = s.dataConvertImage != 0;
  const std::string config = moduleConfigPath();
  const int index = insert.databaseIndex;
  insert.databaseConfigured =
      !readProfileTextIndexed(index, "db", "dbstr", "", config, kConnectionTextRoom).empty() ||
      !readProfileTextIndexed(index, "db", "dbstr-crypt", "", config, kConnectionTextRoom).empty();
  return insert;
}

}  // namespace

void BizHandler::storeRecord(const MsgRecord& record) {
  if (settings.dataFormat == "xml")
    dumpRecordXml(record);
  else if (settings.dataFormat == "txt")
    dumpRecordTxt(record);
  // This and the dump above come before the save-type check, so they also happen when save-type is
  // 0 and nothing is handed over.
  record.saveIdTxt();
  if (settings.commonSaveType == 0) return;
  const std::string module = moduleDir();
  // The current folder belongs to the whole process, so relative paths used by other threads are
  // affected too.
  if (!module.empty()) platform::setCurrentFolder(module);
  recordStorage().handOver().handOver(
      record, {settings.dbBufferSize, settings.dbNotSaveRepeatTime},
      [this](std::unique_ptr<RecordBatch>& batch) { return dbPool.enqueue(batch); });
}

// The insert settings are set first because the keeper's callback reads them as soon as the keeper
// runs.
void BizHandler::startRecordStorage() {
  RecordStorage& storage = recordStorage();
  storage.setInsertSettings(insertSettingsOf(settings));
  // A copy for the upload callback, which then does not touch the settings object from a pool
  // thread; a changed address applies from the next start.
  const std::string url = settings.commonSaveRecUrl;
  dbPool.setStores(saveToDatabase, [url](RecordBatch& batch) { uploadRecords(batch, url); });
  RecordKeeper::Options options;
  options.spoolPath = recordSpoolPath();
  // A negative count becomes 0; cast directly, -1 would turn into the largest size_t value.
  options.inMemory = static_cast<std::size_t>(std::max(settings.dbKeepInMemory, 0));
  storage.keeper().start(
      [](std::vector<MsgRecord>& records) {
        return storeRecords(records, recordStorage().insertSettings());
      },
      options, [] { createDbTables(appId()); });
}

void BizHandler::flushAgedRecords() {
  const std::time_t now = std::time(nullptr);
  // Limits the check to one per second however often the caller loops. Comparing for equality lets
  // it go on after the clock is set back. The variable has no lock, so call this from one thread
  // only.
  if (now == gLastAgedCheck) return;
  gLastAgedCheck = now;
  recordStorage().handOver().flushIfAged(
      [this](std::unique_ptr<RecordBatch>& batch) { return dbPool.enqueue(batch); });
}

void BizHandler::flushOpenRecords() {
  recordStorage().handOver().flushOpen(
      [this](std::unique_ptr<RecordBatch>& batch) { return dbPool.enqueue(batch); });
}

void BizHandler::stopRecordStorage() { recordStorage().keeper().stop(); }

}  // namespace tavok
