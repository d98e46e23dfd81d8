// Records stored per second through the library's storage (storeRecords:
// the configured insert, the photo look-up, the commit) against the
// database's own best for the same rows in the same run:
// - SQLite, with the driver's default journal and then with WAL: the
//   library through the SQLite ODBC driver against sqlite3's C interface
//   on a file of its own (the same journal mode and synchronous setting as
//   the driver's session), the insert prepared once;
// - PostgreSQL (the tests' server, fsync as it sets it): the library
//   against one 21-row insert per commit, prepared once on one session.
// Beside SQLite's figures, the ODBC road alone (one 21-row insert a
// commit, the photos read once): the most storage through the driver can
// reach. Both sides store 21 rows a commit: 21 records of 20 texts and the photo,
// one record in three with a photo in img/ (a bitmap made into a JPEG by
// the first store), the others with none.
//
//   build/bench/bench_RecordStoreBench [seconds-per-run]     (default 2)
//   build/bench/bench_RecordStoreBench --library-only [seconds]
//
// --library-only runs the library's side alone on SQLite (WAL) for the
// given time, for a profiler to look at.
// Each side runs three times, alternating; the best run counts. The
// figures and ratios go to standard error.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/Paths.h"
#include "service/storage/RecordDatabase.h"
#include "support/PgTestServer.h"
#include "support/TempFolder.h"
#include "support/TinyBitmap.h"
#include "utility/config/Config.h"
#include "utility/db/DbStream.h"
#include "utility/db/WideText.h"
#include "utility/db/db.h"

using namespace tavok;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBatch = 21;

MsgRecord benchRecord(int i) {
  MsgRecord r;
  r.name = "张三丰";
  r.gender = "男";
  r.nation = "汉";
  r.birthday = "19900101";
  r.address = "北京市东城区某街道1号";
  r.cardNo = "1101011990010" + std::to_string(10000 + i);
  r.authority = "北京市公安局";
  r.validFrom = "20200101";
  r.validUntil = "20400101";
  r.info = "DEV-01";
  r.result = "0";
  r.doorAction = "0";
  r.ctrl.resultCode = "0";
  r.ctrl.direction = "1";
  r.ctrl.reader = "1";
  r.ctrl.door = "1";
  r.ctrl.userField15 = "部门";
  r.ctrl.userField9 = "工号";
  r.remark = "备注";
  r.ctrl.logTime = "2024-05-01 10:00:" + std::to_string(10 + i);
  return r;
}

std::vector<MsgRecord> benchRecords() {
  std::vector<MsgRecord> records;
  for (int i = 0; i < kBatch; ++i) records.push_back(benchRecord(i));
  return records;
}

// The texts as stored (UTF-8) and the photo's bytes, row by row.
struct Row {
  std::vector<std::string> texts;
  std::string photo;
};

std::string storedPhoto(const std::string& folder, const MsgRecord& record) {
  return TempFolder::read(folder + "/img/" + record.cardNo + ".jpg");
}

std::vector<Row> storedRows(const std::string& folder) {
  std::vector<Row> rows;
  for (const MsgRecord& record : benchRecords()) {
    Row row;
    row.texts.push_back(record.ctrl.logTime);
    for (const std::string& text : recordInsertTexts(record, 0))
      row.texts.push_back(gbkToUtf8Text(text));
    row.photo = storedPhoto(folder, record);
    rows.push_back(row);
  }
  return rows;
}

std::string tableColumns(const std::string& blob) {
  std::string columns = "t varchar(32)";
  for (int i = 1; i <= 19; ++i) columns += ", f" + std::to_string(i) + " varchar(64)";
  return columns + ", photo " + blob;
}

InsertSettings configuredInsert() {
  std::string markers = ":t<char[32]>";
  for (int i = 1; i <= 19; ++i) markers += ", :f" + std::to_string(i) + "<char[64]>";
  InsertSettings settings;
  settings.sql = "insert into records values(" + markers + ", :p<raw_long>)";
  return settings;
}

bool execute(const std::string& sql) {
  DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
  if (!connection) return false;
  DbStream stream;
  bool ok = stream.open(*connection, sql) && stream.close();
  if (!ok) std::fprintf(stderr, "%s", TAVOK_DB_ERROR_TEXT(stream.error()).c_str());
  dbReleaseConnection(connection, ok, 0);
  return ok;
}

std::string queryText(const std::string& sql) {
  DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
  if (!connection) return "";
  DbStream stream;
  std::string text;
  bool ok = stream.open(*connection, sql) && !stream.eof() && stream.readText(text);
  stream.close();
  dbReleaseConnection(connection, ok, 0);
  return text;
}

Clock::time_point endAfter(Clock::time_point start, double seconds) {
  return start +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double perSecond(long rows, Clock::time_point start) {
  return rows / std::chrono::duration<double>(Clock::now() - start).count();
}

// The library's storage, 21 records a call.
double libraryRate(double seconds) {
  const std::vector<MsgRecord> batch = benchRecords();
  const InsertSettings settings = configuredInsert();
  long done = 0;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = endAfter(start, seconds);
  while (Clock::now() < end) {
    std::vector<MsgRecord> records = batch;
    std::vector<RefusedRecord> refused;
    if (storeRecords(records, settings, refused) != StoreOutcome::done || !refused.empty()) {
      std::fprintf(stderr, "the library's store failed\n");
      break;
    }
    done += kBatch;
  }
  return perSecond(done, start);
}

// sqlite3 itself: the insert prepared once, 21 rows a transaction.
double sqliteRate(const std::string& file, const std::vector<Row>& rows,
                  const std::string& journalMode, const std::string& synchronous, double seconds) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return 0;
  const std::string setup = "pragma journal_mode=" + journalMode +
                            "; pragma synchronous=" + synchronous +
                            "; create table if not exists records(" + tableColumns("blob") + ")";
  sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr);
  std::string sql = "insert into records values(?";
  for (int i = 1; i < 21; ++i) sql += ", ?";
  sql += ")";
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr);
  long done = 0;
  bool ok = insert != nullptr;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = endAfter(start, seconds);
  while (ok && Clock::now() < end) {
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    for (const Row& row : rows) {
      int column = 1;
      for (const std::string& text : row.texts)
        sqlite3_bind_text(insert, column++, text.data(), int(text.size()), SQLITE_STATIC);
      sqlite3_bind_blob(insert, column, row.photo.data(), int(row.photo.size()), SQLITE_STATIC);
      ok = ok && sqlite3_step(insert) == SQLITE_DONE;
      sqlite3_reset(insert);
    }
    ok = ok && sqlite3_exec(db, "commit", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok) done += kBatch;
  }
  if (!ok) std::fprintf(stderr, "sqlite3: %s\n", sqlite3_errmsg(db));
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return perSecond(done, start);
}

// One 21-row insert a commit, prepared once on one pooled session.
double multiRowRate(const std::vector<MsgRecord>& batch, double seconds) {
  DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
  if (!connection) return 0;
  std::string sql = "insert into records values";
  for (int r = 0; r < kBatch; ++r) {
    sql += r == 0 ? "(?" : ", (?";
    for (int i = 1; i < 21; ++i) sql += ", ?";
    sql += ")";
  }
  PhotoSettings photo;
  RecordPhotoFolder folder;
  folder.refresh();
  std::vector<std::string> photos;
  for (const MsgRecord& record : batch) photos.push_back(recordPhoto(record.cardNo, photo, folder));
  DbStream insert;
  bool ok = insert.open(*connection, sql);
  long done = 0;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = endAfter(start, seconds);
  while (ok && Clock::now() < end) {
    for (std::size_t r = 0; r < batch.size(); ++r) {
      ok = ok && insert.writeText(batch[r].ctrl.logTime);
      for (const std::string& text : recordInsertTexts(batch[r], 0))
        ok = ok && insert.writeText(text);
      ok = ok && insert.writeBytes(photos[r]);
    }
    ok = ok && connection->commit().ok;
    if (ok) done += kBatch;
  }
  if (!ok) std::fprintf(stderr, "%s", TAVOK_DB_ERROR_TEXT(insert.error()).c_str());
  insert.close();
  dbReleaseConnection(connection, ok, 0);
  return perSecond(done, start);
}

void report(const char* name, double library, const char* referenceName, double reference) {
  std::fprintf(stderr, "%-10s library %8.0f records/s   %s %8.0f rows/s   ratio %.2f\n", name,
               library, referenceName, reference, reference > 0 ? library / reference : 0.0);
}

void prepareSite(const TempFolder& folder, const std::string& connectionText,
                 const std::string& blob) {
  TempFolder::write(folder.file("config.ini"), "[db]\npool-size=1\ndbstr=" + connectionText + "\n");
  setModuleDir(folder.path());
  platform::setCurrentFolder(folder.path());
  std::filesystem::create_directory(folder.file("img"));
  const std::vector<MsgRecord> batch = benchRecords();
  for (std::size_t i = 0; i < batch.size(); i += 3)
    TempFolder::write(folder.file("img/" + batch[i].cardNo + ".bmp"), tinyBmp());
  execute("drop table if exists records");
  execute("create table records(" + tableColumns(blob) + ")");
}

void compareSqlite(const std::string& options, double seconds) {
  TempFolder folder;
  prepareSite(folder, "Driver=SQLite3;Database=library.db" + options, "blob");
  libraryRate(0.05);                                             // the JPEGs made once
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the photo folder settled
  const std::string journalMode = queryText("pragma journal_mode");
  const std::string synchronous = queryText("pragma synchronous");
  const std::vector<Row> rows = storedRows(folder.path());
  const std::vector<MsgRecord> batch = benchRecords();
  double library = 0;
  double reference = 0;
  double driver = 0;
  for (int round = 0; round < 3; ++round) {
    library = std::max(library, libraryRate(seconds));
    reference = std::max(reference, sqliteRate(folder.file("reference.db"), rows, journalMode,
                                               synchronous, seconds));
    driver = std::max(driver, multiRowRate(batch, seconds));
  }
  dbClosePool(-1);
  std::fprintf(stderr, "SQLite (journal_mode %s, synchronous %s)\n", journalMode.c_str(),
               synchronous.c_str());
  report("SQLite", library, "sqlite3 C, prepared once", reference);
  // The most the ODBC road gives: the driver prepares the statement again
  // at every execute, which no caller can spare it.
  report("ODBC only", driver, "sqlite3 C, prepared once", reference);
}

void comparePostgres(double seconds) {
  PgTestServer server;
  std::string why;
  if (!server.start(why)) {
    std::fprintf(stderr, "PostgreSQL skipped: %s\n", why.c_str());
    return;
  }
  TempFolder folder;
  prepareSite(folder, server.odbcText(), "bytea");
  libraryRate(0.05);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::vector<MsgRecord> batch = benchRecords();
  double library = 0;
  double reference = 0;
  for (int round = 0; round < 3; ++round) {
    library = std::max(library, libraryRate(seconds));
    reference = std::max(reference, multiRowRate(batch, seconds));
  }
  dbClosePool(-1);
  std::string fsync = server.psql("show fsync");
  fsync.erase(std::remove(fsync.begin(), fsync.end(), '\n'), fsync.end());
  std::fprintf(stderr, "PostgreSQL (fsync %s)\n", fsync.c_str());
  report("PostgreSQL", library, "21-row insert a commit", reference);
}

// The library's storage alone, SQLite with WAL.
void librarySqliteOnly(double seconds) {
  TempFolder folder;
  prepareSite(folder, "Driver=SQLite3;Database=library.db;JournalMode=WAL", "blob");
  libraryRate(0.05);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  std::fprintf(stderr, "SQLite (WAL) library alone %8.0f records/s\n", libraryRate(seconds));
  dbClosePool(-1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--library-only") {
    librarySqliteOnly(argc > 2 ? std::atof(argv[2]) : 5.0);
    return 0;
  }
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  std::fprintf(stderr, "21 records a commit, best of 3 runs of %.1f s\n", seconds);
  compareSqlite("", seconds);  // the driver's own journal, as a site has it
  compareSqlite(";JournalMode=WAL", seconds);
  comparePostgres(seconds);
  return 0;
}
