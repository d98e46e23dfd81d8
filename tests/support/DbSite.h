#pragma once
// A module folder of the test's own for the database tests: a config.ini
// the pool reads, set as the library's module folder (and current folder)
// while the object lives. Paths are ASCII, under /tmp, and never hold
// "access".
#include <gtest/gtest.h>

#include <string>

#include "platform/Paths.h"
#include "support/TempFolder.h"
#include "utility/config/Config.h"
#include "utility/db/DbError.h"
#include "utility/db/DbStream.h"
#include "utility/db/db.h"

class DbSite {
 public:
  explicit DbSite(const std::string& configText = "")
      : oldModule_(tavok::moduleDir()), oldCurrent_(platform::currentFolder()) {
    writeConfig(configText);
    tavok::setModuleDir(folder_.path());
    platform::setCurrentFolder(folder_.path());
  }
  ~DbSite() {
    tavok::setModuleDir(oldModule_);
    platform::setCurrentFolder(oldCurrent_);
  }
  DbSite(const DbSite&) = delete;
  DbSite& operator=(const DbSite&) = delete;

  void writeConfig(const std::string& text) { TempFolder::write(file("config.ini"), text); }
  const std::string& path() const { return folder_.path(); }
  std::string file(const std::string& name) const { return folder_.file(name); }

 private:
  TempFolder folder_;
  std::string oldModule_;
  std::string oldCurrent_;
};

// Runs one statement on a connection of the pool's database 0 and commits
// it (a test failure when it fails).
inline void execOnPool(const std::string& sql) {
  tavok::DbConnection* connection = tavok::dbGetConnection(0, __FILE__, __LINE__);
  ASSERT_NE(connection, nullptr);
  tavok::DbStream stream;
  bool ok = stream.open(*connection, sql) && stream.close();
  EXPECT_TRUE(ok) << TAVOK_DB_ERROR_TEXT(stream.error());
  tavok::dbReleaseConnection(connection, ok, 0);
}
