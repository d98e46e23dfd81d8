// The black-list check, and the database checks against SQLite through
// unixODBC and a PostgreSQL server of the test's own: pass limits over the
// window with a fixed clock, the inside count, manual entry, the business
// serial, and a database that is down.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/lists/KeySet.h"
#include "service/services.h"
#include "service/verify/BlackListCheck.h"
#include "service/verify/CheckClock.h"
#include "service/verify/DatabaseChecks.h"
#include "support/DbSite.h"
#include "support/LoopbackFixtures.h"
#include "support/PgSuiteServer.h"
#include "utility/config/Config.h"
#include "utility/config/ProcessSettings.h"
#include "utility/db/DbStream.h"
#include "utility/db/db.h"
#include "utility/log/RunLog.h"
#include "utility/parsing/MsgRecord.h"
#include "utility/text/PathHelpers.h"
#include "utility/text/TextHelpers.h"

using namespace tavok;

namespace {

// Runs the black-list check and the database checks against real locks, files and servers, and
// judges them by their verdicts and by the lines they log. The database tests share one fixture:
// its constructor writes a configuration, exec() stores rows through the connection pool, and
// limits() builds fresh checks from the current settings at the fixed time and asks for a verdict.
// Changing settings_ or the configuration therefore takes effect at the next call. Rows are stored
// at offsets from the same instant, so the counts do not depend on when the tests run. The
// PostgreSQL fixture reuses all this and replaces the connection text before a test body opens a
// connection.
constexpr int64_t kNow = 1700000000;
int64_t fixedNow() { return kNow; }

const std::string kSqlite = "Driver=SQLite3;Database=data/checks.db";

std::shared_ptr<const KeySet> setOf(const std::vector<std::string>& keys) {
  KeySetBuilder builder;
  for (const std::string& key : keys) builder.insert(key);
  return builder.finish();
}

MsgRecord recordOf(const std::string& card, const std::string& name = "") {
  MsgRecord record;
  record.cardNo = card;
  record.name = name;
  return record;
}

TEST(BlackListCheck, PrefixesFirstThenTheAdoptedSetByNumber) {
  BizHandler::Settings settings;
  std::shared_ptr<const KeySet> pending;
  settings.commonBlackPrefix = "1101;3201";
  std::mutex listLock;
  BlackListCheck check(listLock);
  pending = setOf({"B1", "Eve"});
  const std::string id = "320102199001011234";
  {
    // The lock is held by this thread, so the checks below must run on another one: a thread that
    // tries a std::mutex it already owns has undefined behaviour. The get() waits for each answer,
    // so pending and settings are still used by one thread at a time.
    std::unique_lock<std::mutex> rebuild(listLock);  // as a rebuild holds it
    auto during = [&](const std::string& card) {
      return std::async(std::launch::async,
                        [&, card] { return check.isBlack(settings, pending, recordOf(card)); })
          .get();
    };
    EXPECT_TRUE(during(id)) << "the prefix refuses before any adoption";
    EXPECT_FALSE(during("B1")) << "the pending set is not taken while the lock is busy";
    // The number does start with 3201, so the refusal of id above depends on its length too and
    // not on the prefix alone.
    EXPECT_FALSE(during("3201021990")) << "a 10-character number never matches a prefix";
    EXPECT_NE(pending, nullptr);
  }
  // The lock is free now, so this call takes the pending set over, leaves the pointer null and
  // already answers from the new set. The calls after it find nothing pending and still know the
  // adopted keys.
  EXPECT_TRUE(check.isBlack(settings, pending, recordOf("B1")));
  EXPECT_EQ(pending, nullptr);
  EXPECT_FALSE(check.isBlack(settings, pending, recordOf("X", "Eve"))) << "names are not looked up";
  EXPECT_TRUE(check.isBlack(settings, pending, recordOf("Eve")));
  EXPECT_FALSE(check.isBlack(settings, pending, recordOf("")));
}

// Runs statements on the pool's database 0 and commits.
void exec(const std::vector<std::string>& statements) {
  DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
  // ASSERT leaves exec() but not the test that called it; the test goes on with its tables
  // missing.
  ASSERT_NE(connection, nullptr);
  bool ok = true;
  for (const std::string& sql : statements) {
    DbStream stream;
    ok = stream.open(*connection, sql) && stream.close();
    EXPECT_TRUE(ok) << TAVOK_DB_ERROR_TEXT(stream.error());
    // Leaves the loop instead of returning, so that the connection is handed back after a failed
    // statement too, with ok false.
    if (!ok) break;
  }
  dbReleaseConnection(connection, ok, 0);
}

// The column t is text, so "t >= start" compares characters. That equals time order because each
// part has a fixed width and the largest unit comes first; another format would break the window
// counts without any error.
std::string at(int64_t seconds) { return localTimeText(seconds, "%Y-%m-%d %H:%M:%S"); }

// Passes of card C1 and C2 at known times; the statements bind in the
// order card, window start, direction.
std::vector<std::string> passRows() {
  // The zeros are literal text in the format: whatever the hour of kNow, this is the start of its
  // local day, the earliest moment that a window of 0 still counts.
  const std::string midnight = localTimeText(kNow, "%Y-%m-%d 00:00:00");
  std::vector<std::string> rows = {
      "create table passes(card varchar(20), t varchar(20), dir varchar(2))"};
  auto row = [&](const char* card, const std::string& t, const char* dir) {
    rows.push_back("insert into passes values('" + std::string(card) + "', '" + t + "', '" + dir +
                   "')");
  };
  row("C1", midnight, "1");          // today, long ago
  row("C1", at(kNow - 1800), "1");   // within the hour
  row("C1", at(kNow - 86400), "1");  // yesterday
  row("C1", at(kNow - 60), "2");     // the other direction
  row("C2", at(kNow - 10), "1");
  return rows;
}

// Takes named markers with a declared size, while kTotal uses plain question marks, so both forms
// get bound. A time text has 19 characters, as in "2023-11-14 22:13:20", and fits char[20].
const char kPerCard[] =
    "select count(*) from passes where card = :c<char[20]> and t >= :t<char[20]> and dir = "
    ":d<char[2]>";
// Has no card marker: its first value is the window start, followed by the direction.
const char kTotal[] = "select count(*) from passes where t >= ? and dir = ?";

class DatabaseChecking : public ::testing::Test {
 protected:
  // The work is done here and not in SetUp, so a derived fixture can override SetUp and still find
  // folder and settings ready. SQLite creates a missing database file but not a missing folder,
  // hence data/ is made first.
  explicit DatabaseChecking(const std::string& dbstr = kSqlite)
      : site_("[db]\nlogin-timeout=3\ndbstr=" + dbstr + "\n") {
    std::filesystem::create_directory(site_.file("data"));
    setProgramFolder(ProgramFolder(site_.path()));
    readStartTimeSettings();
  }
  // The pool is closed in the body, before the members are destroyed, so no connection outlives
  // the site whose database file it has open. Program folder and debug output are process-wide and
  // would otherwise carry over into the next test.
  ~DatabaseChecking() override {
    dbClosePool(-1);
    setProgramFolder(ProgramFolder::ofHostProgram());
    setDebugOutput(false);
  }
  bool limits(int window, int perCard, int total, const std::string& direction,
              const std::string& card = "C1") {
    return checks().checkPassLimits(recordOf(card), window, perCard, total, direction);
  }
  // Shared by the SQLite and the PostgreSQL test; needs passRows() stored. A limit refuses once
  // the count reaches it. C1 has two passes of direction 1 since midnight, so 3 allows and 2
  // refuses; only the one 1800 seconds ago lies within 3600.
  void expectWindowsAndLimits() {
    settings_.dbChecktimes = kPerCard;
    EXPECT_TRUE(limits(0, 3, 0, "1")) << "two passes today: a limit of 3 allows";
    EXPECT_FALSE(limits(0, 2, 0, "1"));
    EXPECT_TRUE(limits(3600, 2, 0, "1")) << "one pass within the hour";
    EXPECT_FALSE(limits(3600, 1, 0, "1"));
    EXPECT_TRUE(limits(0, 1, 0, "1", "C3")) << "no passes at all";
    EXPECT_FALSE(limits(600, 1, 0, "2")) << "the direction is bound";
    // With the per-card statement gone, the verdicts below come from the total alone: C1 twice and
    // C2 once make 3 today, and the midnight row drops out of the hour, which leaves 2.
    settings_.dbChecktimes.clear();
    settings_.dbChecktotaltimes = kTotal;
    EXPECT_FALSE(limits(0, 0, 3, "1")) << "three passes of everybody today";
    EXPECT_TRUE(limits(3600, 0, 3, "1"));
    EXPECT_TRUE(limits(0, 0, 0, "1")) << "total limit 0: not checked";
  }

  DbSite site_;
  loopback::CapturedLog log_;
  // The checks of a run with these settings, at the fixed time.
  tavok::DatabaseChecks checks() const { return tavok::DatabaseChecks(settings_, fixedNow); }
  BizHandler::Settings settings_;
};

TEST_F(DatabaseChecking, PassLimitsCountTheWindowAndTheDirection) {
  exec(passRows());
  expectWindowsAndLimits();
  // A failed query counts 0 and lets the pass through, so the expectations of true could hold with
  // no working database. An empty error log shows that the counts were really made.
  EXPECT_EQ(log_.count("错误："), 0);
}

TEST_F(DatabaseChecking, TheInsideCountRunsForDirectionZeroOnly) {
  exec(passRows());
  setDebugOutput(true);
  settings_.dbChecktotaltimes = kTotal;
  // Would fail and log an error if it were run, which is how the next two lines show that
  // direction 1 leaves it alone.
  settings_.dbCheckremaintimes = "this is no statement";
  EXPECT_TRUE(limits(0, 0, 4, "1")) << "direction 1 runs the total check only";
  EXPECT_EQ(log_.count("错误："), 0);
  struct Case {
    int entries, passes, limit;
    bool within;
    const char* line;
  };
  // The first number counts entries and the second all passes, exits included. With 5 entries
  // among 7 passes there are 2 exits, so 5 - 2 = 3 are inside, the same as 2 * 5 - 7. Being equal
  // to the limit already refuses: 3 against 3 fails and 3 against 4 passes.
  const Case cases[] = {
      {5, 7, 3, false, "DEBUG：在内人数3，要求限制在3内\n"},  // 2a - b, not 3a - 2b (1)
      {5, 7, 4, true, "DEBUG：在内人数3，要求限制在4内\n"},
      {0, 0, 1, true, "DEBUG：在内人数0，要求限制在1内\n"},
      {10, 4, 16, false, "DEBUG：在内人数16，要求限制在16内\n"},
  };
  for (const Case& c : cases) {
    // Returns a constant row but still takes the two bound values, and gives that row only for a
    // window start that is not empty and direction 0. No stored pass has direction 0, so kTotal
    // has nothing to count here and cannot cause the refusals.
    settings_.dbCheckremaintimes = "select " + std::to_string(c.entries) + ", " +
                                   std::to_string(c.passes) + " where ? <> '' and ? = '0'";
    EXPECT_EQ(limits(0, 0, c.limit, "0"), c.within) << c.line;
    // Exactly one match works because the log keeps growing over the loop and no two cases share
    // the same line.
    EXPECT_EQ(log_.count(c.line), 1) << c.line;
  }
  EXPECT_EQ(peopleInside(5, 7), 3);
}

TEST_F(DatabaseChecking, ManualEntryAndTheBusinessSerial) {
  // Code 2 is the one that lets a card out; code 1 and a card without a row are both refused. M1
  // has a row with another code, so the value is tested and not just that a row exists.
  exec({"create table entries(card varchar(20), code varchar(2), serial varchar(20))",
        "insert into entries values('M2', '2', 'S-77')",
        "insert into entries values('M1', '1', '')"});
  EXPECT_TRUE(checks().checkManualInAutoOut(recordOf("M1"))) << "no statement: allowed";
  settings_.dbManualInAutoOut = "select code from entries where card = ?";
  EXPECT_TRUE(checks().checkManualInAutoOut(recordOf("M2")));
  EXPECT_FALSE(checks().checkManualInAutoOut(recordOf("M1")));
  EXPECT_FALSE(checks().checkManualInAutoOut(recordOf("none")));

  EXPECT_EQ(lookupApp1Serial("M2"), "") << "no [app1] sql";
  // Keeps the same dbstr, so the entries table stays reachable while the [app1] section appears.
  // The lookup after it finds the statement, without anything being reloaded by hand.
  TempFolder::write(
      site_.file("config.ini"),
      "[db]\ndbstr=" + kSqlite + "\n[app1]\nsql=select serial from entries where card = ?\n");
  EXPECT_EQ(lookupApp1Serial("M2"), "S-77");
  EXPECT_EQ(lookupApp1Serial("none"), "");
  EXPECT_EQ(log_.count("错误："), 0);
}

TEST_F(DatabaseChecking, ADatabaseThatIsDownPassesLimitsAndRefusesTheRest) {
  // No connection has been opened yet in this test, so the first one already meets the missing
  // driver. The password is there to be searched for in the log below.
  site_.writeConfig(
      "[db]\nlogin-timeout=1\ndbstr=Driver=NoSuchDriver;PWD=pw0rd\n[app1]\nsql=select 1 where ? = "
      "''\n");
  settings_.dbChecktimes = kPerCard;
  settings_.dbManualInAutoOut = "select code from entries where card = ?";
  // The two kinds of check fail in opposite directions: a count that cannot be made lets the pass
  // through, while manual entry is refused and the serial comes back empty. Each of the three
  // calls tries a connection and logs its own error line, hence the 3.
  EXPECT_TRUE(limits(0, 1, 0, "1"));
  EXPECT_FALSE(checks().checkManualInAutoOut(recordOf("M2")));
  EXPECT_EQ(lookupApp1Serial("M2"), "");
  EXPECT_EQ(log_.count("错误：获取数据库连接失败！\n"), 3);
  EXPECT_EQ(log_.count("pw0rd"), 0);

  site_.writeConfig("[db]\ndbstr=" + kSqlite + "\n");
  exec(passRows());
  EXPECT_FALSE(limits(0, 1, 0, "1")) << "the database is back: counted again";

  // Has three markers to match the three values bound for a per-card check, so what fails is the
  // missing table and not the number of values.
  settings_.dbChecktimes = "select count(*) from nowhere where ? = ? and ? = ?";
  EXPECT_TRUE(limits(0, 1, 0, "1")) << "a failing statement counts 0";
  EXPECT_EQ(log_.count("SQLTEXT: select count(*) from nowhere"), 1);
  EXPECT_TRUE(limits(0, 2, 0, "1", "C2")) << "and the connection went back";
}

class DatabaseChecksPostgres : public PgSuiteServer<DatabaseChecking> {
 protected:
  void SetUp() override {
    // server_ is used only after requireServer() has agreed; otherwise the configuration keeps the
    // SQLite text from the constructor.
    if (!requireServer()) return;
    site_.writeConfig("[db]\nlogin-timeout=3\ndbstr=" + server_->odbcText() + "\n");
  }
};

TEST_F(DatabaseChecksPostgres, PassLimitsCountTheWindowAndTheDirection) {
  // Unlike the SQLite file in each test's own site, the server can still hold a passes table from
  // another test, and the create in passRows() would then fail.
  exec({"drop table if exists passes"});
  exec(passRows());
  expectWindowsAndLimits();
  EXPECT_EQ(log_.count("错误："), 0);
}

// A key of the PostgreSQL sample configuration, as the file writes it.
std::string postgresSample(const std::string& key) {
  const char* source = std::getenv("TAVOK_SOURCE_DIR");
  // Without the variable, the root is found from this source file: four levels above
  // tests/unit/service/verify. Moving the file to another depth means changing the number of
  // steps.
  const std::filesystem::path root =
      source ? std::filesystem::path(source)
             : std::filesystem::path(__FILE__).parent_path() / "../../../..";
  return readProfileTextIndexed(0, "db", key, "", (root / "config/postgresql.ini").string(), 10240);
}

// The sample's statements on records stored by its own insert: passes are
// the records whose door opened, counted by card, by everybody and inside;
// the last entry tells a manual one.
TEST_F(DatabaseChecksPostgres, TheSampleStatementsCountTheStoredPasses) {
  exec({"drop table if exists records", "drop table if exists white_list",
        "drop table if exists black_list"});
  std::vector<std::string> creates;
  // One key holds several statements separated by semicolons, and exec() runs them one at a time.
  // A semicolon inside a statement would cut it in two.
  for (const std::string& part : splitText(postgresSample("create-sqlserver-sql"), ";"))
    creates.push_back(part);
  ASSERT_GE(creates.size(), 3u);
  exec(creates);
  const std::string insert = postgresSample("sqlstr");
  // card, seconds before now, door action, direction
  const struct {
    const char* card;
    int64_t ago;
    const char* action;
    const char* direction;
  } rows[] = {
      {"C1", 1800, "1", "1"},   // entry the service opened
      {"C1", 1700, "9", "1"},   // refused: no pass
      {"C1", 60, "0", "2"},     // exit the controller opened
      {"C2", 10, "2", "1"},     // entry opened by hand
      {"C3", 86400, "1", "1"},  // yesterday
  };
  for (const auto& row : rows) {
    DbConnection* connection = dbGetConnection(0, __FILE__, __LINE__);
    ASSERT_NE(connection, nullptr);
    DbStream stream;
    bool ok = stream.open(*connection, insert) && stream.writeText(at(kNow - row.ago));
    // The insert takes 21 values in a fixed order: the time, these 19 texts and an empty byte
    // value. Fields 6, 12 and 14 are the ones the sample statements look at, and the rest get a
    // filler. A column added to the sample's insert must be added here at the same place.
    for (int field = 1; field <= 19; ++field) {
      const char* value = field == 6    ? row.card
                          : field == 12 ? row.action
                          : field == 14 ? row.direction
                                        : "x";
      // The && stops writing after the first failure, so the error printed below is the first one.
      ok = ok && stream.writeText(value);
    }
    ok = ok && stream.writeBytes("") && stream.close();
    EXPECT_TRUE(ok) << TAVOK_DB_ERROR_TEXT(stream.error());
    dbReleaseConnection(connection, ok, 0);
  }
  // Within the hour C1 has two records of direction 1, but the one with action 9 opened no door,
  // so the count is 1: a limit of 2 allows and 1 refuses.
  settings_.dbChecktimes = postgresSample("checktimes");
  EXPECT_TRUE(limits(3600, 2, 0, "1", "C1")) << "the refused swipe is no pass";
  EXPECT_FALSE(limits(3600, 1, 0, "1", "C1"));
  EXPECT_FALSE(limits(3600, 1, 0, "2", "C1")) << "the exit the controller opened";
  EXPECT_TRUE(limits(3600, 1, 0, "1", "C3")) << "yesterday's entry is outside the window";
  settings_.dbChecktimes.clear();
  settings_.dbChecktotaltimes = postgresSample("checktotaltimes");
  EXPECT_FALSE(limits(3600, 0, 2, "1")) << "two entries of everybody within the hour";
  EXPECT_TRUE(limits(3600, 0, 3, "1"));
  // A window of 0 counts from midnight: C1 and C2 entered and C1 left, so 2 entries among 3 passes
  // give 2 * 2 - 3 = 1 inside. A limit of 1 is thereby reached and 2 is not.
  settings_.dbCheckremaintimes = postgresSample("checkremaintimes");
  EXPECT_FALSE(limits(0, 0, 1, "0")) << "two entries and one exit today: one inside";
  EXPECT_TRUE(limits(0, 0, 2, "0"));
  settings_.dbManualInAutoOut = postgresSample("manual-in-auto-out");
  // The last entry of C2 has action 2, opened by hand. C1 was let in by the service and then
  // refused, and C9 has no record, so neither counts as a manual entry.
  EXPECT_TRUE(checks().checkManualInAutoOut(recordOf("C2")));
  EXPECT_FALSE(checks().checkManualInAutoOut(recordOf("C1"))) << "its last entry was refused";
  EXPECT_FALSE(checks().checkManualInAutoOut(recordOf("C9")));
  EXPECT_EQ(log_.count("错误："), 0) << log_.text();
}

}  // namespace
