// The lists at full size: a white list of 1,000,000 lines and a black list
// of 100,000 loaded from a file and from SQLite, each against the bare
// limit measured in the same run (reading and splitting the same file with
// a bare loop; selecting the same rows with a bare ODBC loop); the resident
// memory per entry; and white-list checks from 8 threads, with and without
// a rebuild running, as checks per second and p50/p99 of one check.
//
//   build/bench/bench_ListsBench [seconds-per-lookup-run] [files-only]
//
// With a second argument only the file loads run (for profiling them).
//
// The run log's echo goes to standard output (send it to /dev/null); the
// figures go to standard error.
#include <malloc.h>
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "service/lists/KeySet.h"
#include "service/lists/ListDatabase.h"
#include "service/lists/ListFile.h"
#include "service/lists/UserTable.h"
#include "service/services.h"
#include "service/verify/ListChecks.h"
#include "service/verify/WhiteListCheck.h"
#include "support/DbSite.h"
#include "support/TestFiles.h"
#include "utility/db/DbStream.h"
#include "utility/db/db.h"
#include "utility/devices/SoundPlayer.h"
#include "utility/parsing/MsgRecord.h"

using namespace tavok;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWhiteLines = 1000000;
constexpr int kBlackLines = 100000;
constexpr int kThreads = 8;
const std::string kSqlite = "Driver=SQLite3;Database=data/bench.db";
const std::string kQuery =
    "select card, text14, user15, user9 from persons where ? <> '' and ? <> ''";

double seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

long rssBytes() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

std::string cardOf(int i) { return std::to_string(1000000000LL + i); }

// A line as installations write them: card, name and a few fields.
std::string lineOf(int i) {
  return cardOf(i) + "=张" + std::to_string(i % 1000) + "#U" + std::to_string(i) + "|男|汉\r\n";
}

struct ListFileText {
  std::size_t keyBytes = 0, fieldBytes = 0;
};

ListFileText writeList(const std::string& path, int lines, int offset) {
  std::string text;
  ListFileText sizes;
  for (int i = 0; i < lines; ++i) {
    const std::string line = lineOf(offset + i);
    text += line;
    sizes.keyBytes += cardOf(offset + i).size();
    sizes.fieldBytes +=
        line.size() - cardOf(offset + i).size() - 3 - 3;  // "=", two separators, CRLF
  }
  std::ofstream(path, std::ios::binary) << text;
  return sizes;
}

// The bare limit: each line read and split into key and fields, nothing kept.
double bareFileLinesPerSecond(const std::string& path) {
  const auto start = Clock::now();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  char* buffer = nullptr;
  std::size_t capacity = 0, lines = 0, parts = 0;
  for (ssize_t n; (n = ::getline(&buffer, &capacity, file)) >= 0;) {
    std::string_view line(buffer, std::size_t(n));
    for (std::size_t i = line.find('='); i < line.size(); ++i)
      parts += line[i] == '#' || line[i] == '|';
    ++lines;
  }
  ::free(buffer);
  std::fclose(file);
  if (parts == 0) std::fprintf(stderr, "?");
  return double(lines) / seconds(start);
}

double libraryFileLinesPerSecond(const std::string& path, int lines, UserTable& table,
                                 std::shared_ptr<const KeySet>& set) {
  const auto start = Clock::now();
  KeySetBuilder builder;
  loadListFile(builder, path, nullptr, table);
  set = builder.finish();
  return double(lines) / seconds(start);
}

void exec(const std::string& sql) {
  DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
  DbStream stream;
  const bool ok = connection && stream.open(*connection, sql) && stream.close();
  if (!ok && connection) std::fprintf(stderr, "%s\n", TAVOK_DB_ERROR_TEXT(stream.error()).c_str());
  dbReleaseConnection(connection, ok, 0);
}

// The bare ODBC limit: the same query, its two values bound, each row's
// four columns read with SQLGetData.
double bareOdbcRowsPerSecond(const std::string& connectionText) {
  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT stmt;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connectionText.c_str(), SQL_NTS, nullptr, 0, nullptr,
                   SQL_DRIVER_NOPROMPT);
  const auto start = Clock::now();
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  SQLPrepare(stmt, (SQLCHAR*)kQuery.c_str(), SQL_NTS);
  char now[] = "2024-01-01 00:00:00";
  SQLLEN length = SQL_NTS;
  for (SQLUSMALLINT i = 1; i <= 2; ++i)
    SQLBindParameter(stmt, i, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 19, 0, now, 0, &length);
  SQLExecute(stmt);
  long rows = 0;
  char column[256];
  SQLLEN got;
  while (SQL_SUCCEEDED(SQLFetch(stmt))) {
    for (SQLUSMALLINT c = 1; c <= 4; ++c)
      SQLGetData(stmt, c, SQL_C_CHAR, column, sizeof column, &got);
    ++rows;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  const double rate = double(rows) / seconds(start);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return rate;
}

struct Latencies {
  double checksPerSecond = 0;
  double p50us = 0, p99us = 0;
};

// kThreads threads check random cards (half of them listed) for the given
// time, each check timed alone.
Latencies runChecks(BizHandler& biz, WhiteListCheck& check, double forSeconds) {
  std::vector<std::vector<float>> samples(kThreads);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      std::uniform_int_distribution<int> pick(0, 2 * kWhiteLines - 1);
      const ACE_INET_Addr nobody;
      MsgRecord record;
      auto& mine = samples[t];
      mine.reserve(8000000);
      while (!stop.load(std::memory_order_relaxed)) {
        record.cardNo = cardOf(pick(random));
        const auto before = Clock::now();
        check.isWhite({biz.settings, biz.pendingWhite, biz.netDevAdminPort}, record, nobody, true);
        mine.push_back(std::chrono::duration<float, std::micro>(Clock::now() - before).count());
      }
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(forSeconds));
  stop = true;
  for (std::thread& t : threads) t.join();
  std::vector<float> all;
  for (auto& s : samples) all.insert(all.end(), s.begin(), s.end());
  Latencies out;
  out.checksPerSecond = double(all.size()) / forSeconds;
  std::sort(all.begin(), all.end());
  if (!all.empty()) {
    out.p50us = all[all.size() / 2];
    out.p99us = all[all.size() * 99 / 100];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const double lookupSeconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  DbSite site("[data]\nenable-sound=0\n[db]\ndbstr=" + kSqlite + "\n");
  const SoundFileSettings sound = readSoundSettings();
  std::filesystem::create_directory(site.file("data"));
  const std::string whitePath = site.file("white.txt"), blackPath = site.file("black.txt");
  const ListFileText whiteText = writeList(whitePath, kWhiteLines, 0);
  writeList(blackPath, kBlackLines, 5000000);

  // From files: the library loader against the bare loop, warm cache.
  bareFileLinesPerSecond(whitePath);
  std::shared_ptr<const KeySet> white, black;
  malloc_trim(0);
  const long rssBefore = rssBytes();
  UserTable table;
  const double whiteRate = libraryFileLinesPerSecond(whitePath, kWhiteLines, table, white);
  malloc_trim(0);
  const long rssAfter = rssBytes();
  const double whiteBare = bareFileLinesPerSecond(whitePath);
  // The maintenance cycle's case: the same list again into the same table.
  const double whiteAgain = libraryFileLinesPerSecond(whitePath, kWhiteLines, table, white);
  UserTable blackTable;
  const double blackRate = libraryFileLinesPerSecond(blackPath, kBlackLines, blackTable, black);
  const double blackBare = bareFileLinesPerSecond(blackPath);
  std::fprintf(stderr,
               "file, white %d lines: first load %.0f lines/s, reload %.0f lines/s, bare %.0f "
               "lines/s, ratio %.2f (reload %.2f)\n",
               kWhiteLines, whiteRate, whiteAgain, whiteBare, whiteRate / whiteBare,
               whiteAgain / whiteBare);
  std::fprintf(stderr, "file, black %d lines: %.0f lines/s, bare %.0f lines/s, ratio %.2f\n",
               kBlackLines, blackRate, blackBare, blackRate / blackBare);
  const double perEntry = double(rssAfter - rssBefore) / kWhiteLines;
  const double payload = double(whiteText.keyBytes + whiteText.fieldBytes) / kWhiteLines;
  std::fprintf(stderr,
               "memory: %.1f bytes resident per white entry (set and user table), of which "
               "%.1f key and field bytes: %.1f bytes beyond them\n",
               perEntry, payload, perEntry - payload);

  if (argc > 2) return 0;

  // From SQLite: the same rows through the list query and bare ODBC.
  for (auto [name, rows] : {std::pair{"white", kWhiteLines}, std::pair{"black", kBlackLines}}) {
    exec("drop table if exists persons");
    exec(
        "create table persons(card varchar(20), text14 varchar(40), user15 varchar(20), user9 "
        "varchar(20))");
    exec("with recursive c(x) as (select 0 union all select x + 1 from c where x < " +
         std::to_string(rows - 1) +
         ") insert into persons select 1000000000 + x, 'person ' || x, 'u15', 'u9' from c");
    bareOdbcRowsPerSecond("Driver=SQLite3;Database=" + site.file("data/bench.db"));
    UserTable dbTable;
    KeySetBuilder builder;
    auto start = Clock::now();
    loadListFromDb(builder, kQuery, kSqlite, nullptr, dbTable);
    builder.finish();
    const double rate = double(rows) / seconds(start);
    const double bare =
        bareOdbcRowsPerSecond("Driver=SQLite3;Database=" + site.file("data/bench.db"));
    std::fprintf(stderr, "sqlite, %s %d rows: %.0f rows/s, bare ODBC %.0f rows/s, ratio %.2f\n",
                 name, rows, rate, bare, rate / bare);
  }
  dbClosePool(-1);

  // Look-ups: the white set adopted, fill-nbr2memo on (a listed card reads
  // the user table), then the same while the maintenance thread rebuilds
  // the lists from the 1,000,000-line file over and over.
  std::filesystem::copy_file(whitePath, site.file(testfiles::u8s(u8"白名单.txt")));
  std::filesystem::copy_file(blackPath, site.file(testfiles::u8s(u8"黑名单.txt")));
  ListChecks lists;
  BizHandler biz(lists, "/nonexistent/config.ini");
  WhiteListCheck& check = lists.white();
  biz.rebuildLists(sound);  // fills the process's user table, as at service start
  MsgRecord first;
  first.cardNo = cardOf(1);
  check.isWhite({biz.settings, biz.pendingWhite, biz.netDevAdminPort}, first, ACE_INET_Addr(),
                true);
  const Latencies quiet = runChecks(biz, check, lookupSeconds);
  std::atomic<bool> stop{false};
  std::atomic<int> rebuilds{0};
  std::thread maintenance([&] {
    while (!stop) {
      biz.rebuildLists(sound);
      ++rebuilds;
    }
  });
  const Latencies loaded = runChecks(biz, check, lookupSeconds);
  stop = true;
  maintenance.join();
  std::fprintf(stderr, "checks, %d threads: %.0f checks/s, p50 %.2f us, p99 %.2f us\n", kThreads,
               quiet.checksPerSecond, quiet.p50us, quiet.p99us);
  std::fprintf(stderr,
               "checks during rebuilds (%d done): %.0f checks/s, p50 %.2f us, p99 %.2f us "
               "(p99 %.2f x quiet)\n",
               rebuilds.load(), loaded.checksPerSecond, loaded.p50us, loaded.p99us,
               loaded.p99us / quiet.p99us);
  return 0;
}
