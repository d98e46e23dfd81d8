// BizHandler::storeRecord and the storage steps of a service run.
#include <ctime>
#include <memory>
#include <set>

#include "platform/Paths.h"
#include "platform/Profile.h"
#include "service/services.h"
#include "service/storage/CreateDbTables.h"
#include "service/storage/MonitorFeed.h"
#include "service/storage/RecordDatabase.h"
#include "service/storage/RecordStorage.h"
#include "service/storage/RecordUpload.h"
#include "utility/config/Config.h"
#include "utility/config/ProcessSettings.h"
#include "utility/log/RunLog.h"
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

RecordStorage::Enqueue enqueueOn(DB_Thread_Pool& pool) {
  return [&pool](std::unique_ptr<RecordBatch>& batch) { return pool.enqueue(batch); };
}

void saveToDatabase(RecordStorage& storage, RecordBatch& batch) {
  const std::size_t records = batch.records.size();
  if (records == 0) return;
  if (monitorFeedOn()) writeMonitorFeed(batch.records.back());
  storage.saveBatch(batch);
  storage.leftPool(records);
}

// The journal in the data folder, opened once a process (a later start
// goes on with it); what a killed process left in it is kept again before
// any new record: stored by the keeper, or uploaded by the database pool.
void restoreJournal(const BizHandler::Settings& s, RecordStorage& storage, DB_Thread_Pool& pool) {
  RecordJournal& journal = storage.journal();
  if (journal.isOpen()) return;
  RecordJournal::Options options;
  options.folder = platform::systemPath(recordDataFolder());
  options.sync = s.dbJournalSync != 0;
  if (!journal.open(options)) return;
  std::size_t restored = 0;
  for (RecordBatch& batch : journal.restore()) {
    restored += batch.records.size();
    if (s.commonSaveType == 1) {
      storage.keeper().keepRestored(batch);
      continue;
    }
    auto queued = std::make_unique<RecordBatch>(std::move(batch));
    if (pool.enqueue(queued) != 0) writeLogLine("入队消息失败\n");
  }
  if (restored > 0) writeLogLine("%zu records restored from the journal\n", restored);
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
  record.saveIdTxt();
  if (settings.commonSaveType == 0) return;
  const std::string module = moduleDir();
  if (!module.empty()) platform::setCurrentFolder(module);
  RecordStorage& storage = recordStorage();
  storage.handOver().handOver(record, {settings.dbBufferSize, settings.dbNotSaveRepeatTime},
                              [this, &storage](std::unique_ptr<RecordBatch>& batch) {
                                return storage.handToPool(batch, enqueueOn(dbPool));
                              });
}

void BizHandler::startRecordStorage() {
  RecordStorage& storage = recordStorage();
  const InsertSettings insert = insertSettingsOf(settings);
  storage.setInsertSettings(insert);
  const std::string url = settings.commonSaveRecUrl;
  dbPool.setStores([&storage](RecordBatch& batch) { saveToDatabase(storage, batch); },
                   [&storage, url](RecordBatch& batch) { storage.uploadBatch(batch, url); });
  const bool journalOn =
      settings.dbJournal != 0 && (settings.commonSaveType == 1 || settings.commonSaveType == 2);
  RecordKeeper::Options options;
  options.spoolPath = recordSpoolPath();
  options.inMemory = static_cast<std::size_t>(std::max(settings.dbKeepInMemory, 0));
  options.journal = &storage.journal();
  options.syncSpool = journalOn && settings.dbJournalSync != 0;
  storage.setMemoryBound(options.inMemory, settings.commonSaveType == 1);
  RecordKeeper::Store store = [&storage](std::vector<MsgRecord>& records) {
    return storage.storeInDatabase(records);
  };
  if (settings.commonSaveType == 2)
    store = [url](std::vector<MsgRecord>& records) { return uploadRecords(records, url); };
  // The tables are made again after an outage, until once they could be:
  // only where records go to a configured database.
  const bool untilMade = settings.commonSaveType == 1 && insert.databaseConfigured;
  // Then the operator's reload file, once per start.
  auto made = std::make_shared<std::set<std::string>>();
  auto reloaded = std::make_shared<bool>(!untilMade);
  storage.keeper().start(std::move(store), options, [&storage, made, untilMade, reloaded] {
    const bool done = createDbTables(appId(), *made);
    if (!*reloaded) storage.reloadRejected(recordReloadPath());
    *reloaded = true;
    return done || !untilMade;
  });
  if (journalOn) restoreJournal(settings, storage, dbPool);
}

void BizHandler::flushAgedRecords() {
  const std::time_t now = std::time(nullptr);
  if (now == gLastAgedCheck) return;
  gLastAgedCheck = now;
  RecordStorage& storage = recordStorage();
  storage.handOver().flushIfAged([this, &storage](std::unique_ptr<RecordBatch>& batch) {
    return storage.handToPool(batch, enqueueOn(dbPool));
  });
}

void BizHandler::flushOpenRecords() {
  RecordStorage& storage = recordStorage();
  storage.handOver().flushOpen([this, &storage](std::unique_ptr<RecordBatch>& batch) {
    return storage.handToPool(batch, enqueueOn(dbPool));
  });
}

// The journal ends empty after a stop that stored or spooled everything;
// what is left in it is kept again by the next start.
void BizHandler::stopRecordStorage() {
  RecordStorage& storage = recordStorage();
  storage.keeper().stop();
  RecordJournal& journal = storage.journal();
  if (!journal.isOpen()) return;
  writeLogLine("%llu records journaled (%llu bytes)\n",
               static_cast<unsigned long long>(journal.recordsWritten()),
               static_cast<unsigned long long>(journal.bytesWritten()));
  journal.closeIfEmpty();
}

}  // namespace tavok
