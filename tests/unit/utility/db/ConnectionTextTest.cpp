#include <gtest/gtest.h>

#include <string>

#include "utility/db/ConnectionText.h"

using namespace tavok;

namespace {

TEST(ConnectionText, OnlyARelativeSqliteDatabaseIsMadeAbsolute) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::string base = "/srv/site";
  const Case cases[] = {
      {"Driver=SQLite3;Database=data/records.db;JournalMode=WAL",
       "Driver=SQLite3;Database=/srv/site/data/records.db;JournalMode=WAL"},
      {"DRIVER={SQLite3 ODBC Driver};database = .\\data\\r.db",
       "DRIVER={SQLite3 ODBC Driver};database = /srv/site/data/r.db"},
      {"Driver=SQLite3;Database={./r;1.db}", "Driver=SQLite3;Database=file:/srv/site/r%3B1.db"},
      {"Driver=SQLite3;Database={r}}.db};X=1", "Driver=SQLite3;Database=/srv/site/r}.db;X=1"},
      {"Driver=/usr/lib/libsqlite3odbc.so;Database=\xca\xfd\xbe\xdd.db",  // GBK name
       "Driver=/usr/lib/libsqlite3odbc.so;Database=/srv/site/\xca\xfd\xbe\xdd.db"},
      {"Driver=SQLite3;Database=/abs/r.db", "Driver=SQLite3;Database=/abs/r.db"},
      {"Driver=SQLite3;Database=:memory:", "Driver=SQLite3;Database=:memory:"},
      {"Driver=SQLite3;Database=file:r.db?mode=ro", "Driver=SQLite3;Database=file:r.db?mode=ro"},
      {"Driver=PostgreSQL Unicode;Database=records", "Driver=PostgreSQL Unicode;Database=records"},
      {"DSN=records;Database=r.db", "DSN=records;Database=r.db"},
      {"Driver=SQLite3", "Driver=SQLite3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(withAbsoluteSqliteDatabase(c.text, base), c.expected) << c.text;
}

// The driver ends a value at the first ";" and knows no braces: a folder
// with a ";" goes in as a file: URI, every other folder as it is.
TEST(ConnectionText, TheFolderCannotEndTheDatabaseValue) {
  struct Case {
    std::string folder;
    std::string expected;
  };
  const Case cases[] = {
      {"/srv/site;x", "Driver=SQLite3;Database=file:/srv/site%3Bx/data/r.db;JournalMode=WAL"},
      {"/srv/site=x;Driver=y",
       "Driver=SQLite3;Database=file:/srv/site=x%3BDriver=y/data/r.db;JournalMode=WAL"},
      {"/srv/a;%41?#",
       "Driver=SQLite3;Database=file:/srv/a%3B%2541%3F%23/data/r.db;JournalMode=WAL"},
      {"/srv/a}b", "Driver=SQLite3;Database=/srv/a}b/data/r.db;JournalMode=WAL"},
      {"/srv/{a}=%?#", "Driver=SQLite3;Database=/srv/{a}=%?#/data/r.db;JournalMode=WAL"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(
        withAbsoluteSqliteDatabase("Driver=SQLite3;Database=data/r.db;JournalMode=WAL", c.folder),
        c.expected)
        << c.folder;
}

TEST(ConnectionText, SqliteDriversTakeTheNarrowRoad) {
  EXPECT_EQ(connectionTextRoad("Driver=SQLite3;Database=x"), OdbcTextRoad::narrow);
  EXPECT_EQ(connectionTextRoad("driver={SQLite3 ODBC Driver}"), OdbcTextRoad::narrow);
  EXPECT_EQ(connectionTextRoad("Driver=PostgreSQL Unicode;Server=127.0.0.1"), OdbcTextRoad::wide);
  EXPECT_EQ(connectionTextRoad("DSN=sqlite-records"),
            OdbcTextRoad::wide);  // a DSN names no driver here
}

TEST(ConnectionText, PasswordsAreBlankedOutOfMessages) {
  // The braces let the PWD value hold a semicolon; the secret to mask is s3cret;x without them.
  const std::string text = "Driver=X;UID=door;PWD={s3cret;x};Password=other";
  EXPECT_EQ(withoutSecrets("login s3cret;x failed for door (other)", text),
            "login ****** failed for door (******)");
  // An empty PWD leaves nothing to search for, so the message stays whole.
  EXPECT_EQ(withoutSecrets("no secret here", "Driver=X;PWD="), "no secret here");
}

}  // namespace
