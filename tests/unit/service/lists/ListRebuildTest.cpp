// The list rebuild in a module folder of the test's own: every source
// (files, URLs of a loopback HTTP server, SQLite, PostgreSQL), the hand-over
// slots and running copies, and the failures that leave the lists in force.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/lists/KeySet.h"
#include "service/lists/ListRebuild.h"
#include "service/services.h"
#include "service/verify/ListChecks.h"
#include "support/DbSite.h"
#include "support/LoopbackFixtures.h"
#include "support/LoopbackHttpServer.h"
#include "support/PgSuiteServer.h"
#include "support/TestFiles.h"
#include "utility/db/DbStream.h"
#include "utility/db/db.h"
#include "utility/devices/SoundPlayer.h"

using namespace tavok;
using testfiles::u8s;
using testhttp::ok;
using testhttp::Request;
using testhttp::Response;
using testhttp::Server;

namespace {

// Runs BizHandler::rebuildLists with chosen sources and checks what it hands over: the
// pendingWhite and pendingBlack sets, their running copies under data, the user table and the log.
// Local file, download and database queries are merged into one set per list. A source that fails
// leaves its list as it was, and a failed white list leaves the black one unchanged too. The tests
// set biz_.settings directly, while the pool and the key conversions depend on the configuration
// that site_ writes. The whole rebuild runs under listMutex.
const std::string kSqlite = "Driver=SQLite3;Database=data/lists.db";
// The load fills two markers, so each query here has two. This one gives rows only if both values
// are non-empty.
const std::string kQuery =
    "select card, '', '', '' from people where kind = 'w' and ? <> '' and ? <> ''";
// Rows come back only if both markers get the same text. The constant columns show which field
// each column lands in: p14 in 14, p15 in 15, p9 in 9.
const std::string kQuery2 =
    "select card, 'p14', 'p15', 'p9' from people where kind = 'w2' and ? = ?";
const std::string kBlackQuery = "select card, '', '', '' from people where kind = 'b' and ? = ?";

void exec(const std::vector<std::string>& statements) {
  DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
  ASSERT_NE(connection, nullptr);
  bool ok = true;
  for (const std::string& sql : statements) {
    DbStream stream;
    ok = stream.open(*connection, sql) && stream.close();
    EXPECT_TRUE(ok) << TAVOK_DB_ERROR_TEXT(stream.error());
    if (!ok) break;
  }
  dbReleaseConnection(connection, ok, 0);
}

// kind decides which query finds a card. 123 is in w2, the only query whose keys are converted
// here.
const std::vector<std::string> kPeople = {
    "create table people(card varchar(32), kind varchar(4))",
    "insert into people values('3001', 'w')",
    "insert into people values('3002', 'w2')",
    "insert into people values('123', 'w2')",
    "insert into people values('4001', 'b')",
};

// A null set reads as no keys, so a list that was never handed over fails a comparison instead of
// crashing the test.
std::vector<std::string> keysOf(const std::shared_ptr<const KeySet>& set) {
  std::vector<std::string> out;
  if (!set) return out;
  for (std::size_t i = 0; i < set->size(); ++i) out.emplace_back(set->at(i));
  return out;
}

class ListRebuild : public ::testing::Test {
 protected:
  ListRebuild() : site_(config(kSqlite)) { std::filesystem::create_directory(site_.file("data")); }
  ~ListRebuild() override { dbClosePool(-1); }
  static std::string config(const std::string& dbstr) {
    return "[data]\nenable-sound=1\n[db]\nlogin-timeout=3\ndbstr=" + dbstr +
           "\nconvert-white2=3:2\n[common]\nconvert-whiltefile=\n";
  }
  void writeList(const char8_t* name, const std::string& text) {
    TempFolder::write(site_.file(u8s(name)), text);
  }
  std::string read(const char8_t* name) { return TempFolder::read(site_.file(u8s(name))); }
  // Every source, with the databases at connection.
  void useEverySource(const Server& server, const std::string& connection) {
    BizHandler::Settings& s = biz_.settings;
    s.commonWhiteUrl = server.url("/white.txt");
    s.commonBlackUrl = server.url("/black.txt");
    s.dbSqlwhite = kQuery;
    s.dbWhitedb = connection;
    s.dbSqlwhite2 = kQuery2;
    s.dbWhitedb2 = connection;
    s.dbSqlblack = kBlackQuery;
    s.dbBlackdb = connection;
  }
  bool errorSoundPlayed() {
    return loopback::waitFor([&] { return log_.count("播放声音失败，文件=.\\error.wav") > 0; });
  }
  void expectEverySourceLoaded() {
    EXPECT_EQ(keysOf(biz_.pendingWhite),
              (std::vector<std::string>{"0000000123", "1001", "1002", "2001", "3001", "3002"}));
    EXPECT_EQ(keysOf(biz_.pendingBlack), (std::vector<std::string>{"4001", "9001", "9002"}));
    EXPECT_EQ(read(u8"data/白名单_running.txt"), "0000000123\n1001\n1002\n2001\n3001\n3002\n");
    EXPECT_EQ(read(u8"data/黑名单_running.txt"), "4001\n9001\n9002\n");
    EXPECT_EQ(lists_.userTable().field("1001", 0), "张三");
    EXPECT_EQ(lists_.userTable().field("3002", 14), "p14");
    EXPECT_EQ(lists_.userTable().field("0000000123", 9), "p9");
    EXPECT_EQ(log_.count("正在加载白名单...\n"), 1);
    EXPECT_EQ(log_.count("加载黑名单结束...\n"), 1);
    EXPECT_EQ(log_.count("失败"), 0);
  }

  DbSite site_;
  // Read from the site's config.ini as the run context reads it.
  const SoundFileSettings sound_ = readSoundSettings();
  loopback::CapturedLog log_;
  ListChecks lists_;
  BizHandler biz_{lists_, "/nonexistent/config.ini"};
};

Server listServer() {
  return Server([](const Request& r) {
    if (r.path == "/white.txt") return ok("2001\r\n1002 ; again\r\n");
    if (r.path == "/black.txt") return ok("9002\n");
    return ok("", 404);
  });
}

TEST_F(ListRebuild, EverySourceMakesBothSetsAndTheirRunningCopies) {
  exec(kPeople);
  writeList(u8"白名单.txt", "1001=张三#U1\n1002\n");
  writeList(u8"黑名单.txt", "9001\n");
  Server server = listServer();
  useEverySource(server, kSqlite);
  biz_.rebuildLists(sound_);
  expectEverySourceLoaded();
  EXPECT_EQ(read(u8"网络白名单.txt"), "2001\r\n1002 ; again\r\n");
}

TEST_F(ListRebuild, WithoutTheWhiteFileNeitherListChanges) {
  writeList(u8"白名单.txt", "1\n");
  writeList(u8"黑名单.txt", "2\n");
  biz_.rebuildLists(sound_);
  std::shared_ptr<const KeySet> white = biz_.pendingWhite, black = biz_.pendingBlack;
  ASSERT_TRUE(white && black);
  std::filesystem::remove(site_.file(u8s(u8"白名单.txt")));
  writeList(u8"黑名单.txt", "3\n");
  biz_.rebuildLists(sound_);
  EXPECT_EQ(biz_.pendingWhite, white);
  EXPECT_EQ(biz_.pendingBlack, black) << "no black rebuild after a failed white one";
  EXPECT_EQ(log_.count("打开白名单文件失败\n"), 1);
  EXPECT_EQ(log_.count("正在加载黑名单...\n"), 2);
  EXPECT_EQ(read(u8"data/黑名单_running.txt"), "2\n");
  EXPECT_TRUE(errorSoundPlayed());
}

TEST_F(ListRebuild, AFailingDownloadLoadsTheLastGoodFile) {
  writeList(u8"白名单.txt", "1\n");
  writeList(u8"黑名单.txt", "");
  std::atomic<bool> cut{false}, down{true}, empty{false};
  Server server([&](const Request&) {
    if (down) return ok("", 502);
    if (empty) return ok("");
    Response r = ok("5\n6\n7\n");
    if (cut) r.sendOnly = r.raw.size() - 3;
    return r;
  });
  biz_.settings.commonWhiteUrl = server.url("/w");
  biz_.rebuildLists(sound_);
  EXPECT_EQ(biz_.pendingWhite, nullptr) << "never downloaded: no list";
  EXPECT_EQ(log_.count("打开网络白名单失败\n"), 1);
  EXPECT_EQ(biz_.pendingBlack, nullptr) << "and no black rebuild";

  down = false;
  biz_.rebuildLists(sound_);
  EXPECT_EQ(keysOf(biz_.pendingWhite), (std::vector<std::string>{"1", "5", "6", "7"}));
  cut = true;
  writeList(u8"白名单.txt", "2\n");
  biz_.rebuildLists(sound_);
  EXPECT_EQ(keysOf(biz_.pendingWhite), (std::vector<std::string>{"2", "5", "6", "7"}))
      << "a cut body keeps the file of the last complete download";
  EXPECT_EQ(read(u8"网络白名单.txt"), "5\n6\n7\n");
  EXPECT_EQ(log_.count("清空"), 0);

  empty = true;
  biz_.rebuildLists(sound_);
  EXPECT_EQ(keysOf(biz_.pendingWhite), (std::vector<std::string>{"2"}))
      << "a complete empty answer empties the list";
  EXPECT_EQ(log_.count("下载的名单为空，网络白名单.txt 原有的 6 字节已被清空\n"), 1);
}

TEST_F(ListRebuild, ADatabaseErrorFailsItsListAndKeepsTheOldOne) {
  exec(kPeople);
  writeList(u8"白名单.txt", "1\n");
  writeList(u8"黑名单.txt", "2\n");
  biz_.settings.dbSqlblack = kBlackQuery;
  biz_.settings.dbBlackdb = kSqlite;
  biz_.rebuildLists(sound_);
  std::shared_ptr<const KeySet> black = biz_.pendingBlack;
  EXPECT_EQ(keysOf(black), (std::vector<std::string>{"2", "4001"}));
  biz_.settings.dbSqlblack = "select nothing from nowhere where ? = ?";
  biz_.rebuildLists(sound_);
  EXPECT_EQ(biz_.pendingBlack, black);
  EXPECT_EQ(log_.count("获取数据库黑名单失败\n"), 1);
  EXPECT_EQ(log_.count("错误：Exception Handled at"), 1);
  biz_.settings.dbEnableBlackList = 0;
  biz_.rebuildLists(sound_);
  EXPECT_EQ(keysOf(biz_.pendingBlack), (std::vector<std::string>{"2"}))
      << "a database switched off";
}

TEST_F(ListRebuild, TheNextHandOverReplacesASetNoCheckerTook) {
  writeList(u8"白名单.txt", "1\n");
  writeList(u8"黑名单.txt", "");
  biz_.rebuildLists(sound_);
  std::weak_ptr<const KeySet> first = biz_.pendingWhite;
  writeList(u8"白名单.txt", "2\n");
  biz_.rebuildLists(sound_);
  EXPECT_TRUE(first.expired()) << "the first pending set is freed";
  EXPECT_EQ(keysOf(biz_.pendingWhite), std::vector<std::string>{"2"});
}

TEST_F(ListRebuild, WaitsForACheckerThatHoldsTheListLock) {
  writeList(u8"白名单.txt", "1\n");
  writeList(u8"黑名单.txt", "");
  std::unique_lock<std::mutex> checker(lists_.listLock());
  std::atomic<bool> done{false};
  std::thread rebuild([&] {
    biz_.rebuildLists(sound_);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  EXPECT_EQ(log_.count("正在加载白名单"), 0);
  checker.unlock();
  rebuild.join();
  EXPECT_EQ(keysOf(biz_.pendingWhite), std::vector<std::string>{"1"});
}

class ListRebuildPostgres : public PgSuiteServer<ListRebuild> {
 protected:
  void SetUp() override {
    if (!requireServer()) return;
    // The base fixture has already written a configuration for SQLite; it is replaced before exec
    // first asks the pool for a connection.
    site_.writeConfig(config(server_->odbcText()));
  }
};

TEST_F(ListRebuildPostgres, EverySourceWithThePostgresDatabase) {
  exec({"drop table if exists people"});
  exec(kPeople);
  writeList(u8"白名单.txt", "1001=张三#U1\n1002\n");
  writeList(u8"黑名单.txt", "9001\n");
  Server server = listServer();
  useEverySource(server, server_->odbcText());
  biz_.rebuildLists(sound_);
  expectEverySourceLoaded();
}

}  // namespace
