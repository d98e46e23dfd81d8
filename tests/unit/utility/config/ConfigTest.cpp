#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include "platform/Paths.h"
#include "platform/Profile.h"
#include "support/TempFolder.h"
#include "utility/config/Config.h"
#include "utility/config/ProcessSettings.h"
#include "utility/text/PathHelpers.h"

using namespace tavok;

namespace {

std::string processCwd() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

std::string profileText(const std::string& section, const std::string& key,
                        const std::string& path) {
  char buffer[256];
  std::size_t n = platform::profileReadString(section, key, "", buffer, sizeof buffer, path);
  return std::string(buffer, n);
}

// The host program, the library and the current folder in three different
// folders, each with its own config.ini.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setProgramFolder(ProgramFolder(host_.path()));
    setModuleDir(module_.path());
    ASSERT_TRUE(platform::setCurrentFolder(current_.path()));
  }
  void TearDown() override {
    setProgramFolder(ProgramFolder::ofHostProgram());
    setModuleDir("");
    platform::setCurrentFolder(processCwd());
  }
  TempFolder host_, module_, current_;
};

TEST_F(ConfigTest, AbsoluteIniPath) {
  struct Case {
    const char* name;
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, ""},
      {"/x/y.ini", "/x/y.ini"},
      {"config.ini", host_.file("config.ini")},
      {".\\config.ini", host_.file("config.ini")},
      {"config\\static.ini", host_.file("config/static.ini")},
      {"C:\\x.ini", host_.file("C:/x.ini")},  // no drive letters here
      {"", host_.path() + "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(absoluteIniPath(c.name), c.expected) << (c.name ? c.name : "(null)");
  }
}

// The folder value: normalised as a path text, the running program's by
// default, and the one the configuration reads from once named.
TEST(ProgramFolderTest, NamesTheFolderTheIniFunctionsReadFrom) {
  EXPECT_EQ(ProgramFolder(" D:\\sites\\door\\\r\n").file(".\\config.ini"),
            "D:/sites/door/config.ini");
  EXPECT_EQ(ProgramFolder::ofHostProgram().path(), exeDir());
  EXPECT_EQ(programFolder(), ProgramFolder::ofHostProgram());
  TempFolder host;
  TempFolder::write(host.file("config.ini"), "[a]\nk=7\n");
  setProgramFolder(ProgramFolder(host.path()));
  EXPECT_EQ(iniReadInt("a", "k", 0, ".\\config.ini"), 7);
  EXPECT_EQ(exeDir(), ProgramFolder::ofHostProgram().path()) << "the program's path stays real";
  setProgramFolder(ProgramFolder::ofHostProgram());
  EXPECT_EQ(iniReadInt("a", "k", 0, ".\\config.ini"), 0);
}

TEST_F(ConfigTest, EmptyAndNullNamesGiveDefaultsAndWritesFail) {
  TempFolder::write(host_.file("config.ini"), "[a]\nk=1\n");
  EXPECT_EQ(iniReadInt("a", "k", 9, ""), 9);
  EXPECT_EQ(iniReadInt("a", "k", 9, nullptr), 9);
  EXPECT_EQ(iniReadText("a", "k", "d", ""), "d");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(iniWriteString("a", "k", "2", nullptr), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "failed to write ini profile, name=,app=a,key=k,value=2\n");
}

TEST_F(ConfigTest, RefusedWritePrintsItsLineAndLeavesTheFile) {
  const std::string original = "[app2]\r\nwhite-url=\r\n";
  TempFolder::write(module_.file("config.ini"), original);
  std::string path = moduleConfigPath();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(iniWriteString("app2", "white-url", "x\n[app5]\nenabled=1", path.c_str()), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "failed to write ini profile, name=" + path +
                ",app=app2,key=white-url,value=x\n[app5]\nenabled=1\n");
  EXPECT_EQ(TempFolder::read(module_.file("config.ini")), original);
  EXPECT_NE(iniWriteString("app2", "white-url", "http://h/x?a=b", path.c_str()), 0);
  EXPECT_EQ(profileText("app2", "white-url", path), "http://h/x?a=b");
}

TEST_F(ConfigTest, TheThreeFormsNameThreeFiles) {
  EXPECT_EQ(moduleConfigPath(), module_.file("config.ini"));
  EXPECT_EQ(moduleDir(), module_.path());
  ASSERT_NE(iniWriteString("k", "a", "host", ".\\config.ini"), 0);
  ASSERT_TRUE(platform::profileWriteString("k", "a", "module", moduleConfigPath()));
  ASSERT_TRUE(platform::profileWriteString("k", "a", "current", ".\\config.ini"));
  ASSERT_TRUE(platform::profileWriteString("k", "only-module", "1", moduleConfigPath()));
  ASSERT_NE(iniWriteString("k", "only-host", "1", "config.ini"), 0);

  EXPECT_EQ(iniReadText("k", "a", "", ".\\config.ini"), "host");
  EXPECT_EQ(iniReadText("k", "a", "", moduleConfigPath().c_str()), "module");
  EXPECT_EQ(profileText("k", "a", ".\\config.ini"), "current");
  EXPECT_EQ(iniReadInt("k", "only-module", 0, ".\\config.ini"), 0);
  EXPECT_EQ(platform::profileReadInt("k", "only-host", 0, moduleConfigPath()), 0);
  EXPECT_EQ(TempFolder::read(host_.file("config.ini")), "[k]\r\na=host\r\nonly-host=1\r\n");
}

TEST_F(ConfigTest, ListReaders) {
  struct MapCase {
    const char* value;
    std::map<int, int> expected;
  };
  const MapCase maps[] = {
      {"1:2;3:4", {{1, 2}, {3, 4}}},
      {"1:2;3;4:5:6;7:8", {{1, 2}, {7, 8}}},  // one part or three parts: skipped
      {"1:2;1:9", {{1, 9}}},                  // a later item replaces
      {"1::2;:5", {{1, 2}}},                  // empty parts are dropped first
      {";;a:b;;", {{0, 0}}},
      {"", {}},
  };
  for (const MapCase& c : maps) {
    ASSERT_TRUE(platform::profileWriteString("list", "m", c.value, host_.file("config.ini")));
    std::map<int, int> out{{99, 99}};
    EXPECT_EQ(iniReadIntMap(".\\config.ini", "list", "m", out), int(c.expected.size())) << c.value;
    EXPECT_EQ(out, c.expected) << c.value;
  }

  struct SetCase {
    std::string value;
    std::set<std::string> expected;
  };
  const std::string longItem(10237, 'a');
  const SetCase sets[] = {
      {"b;a;;a; c;x", {"a", "b", " c", "x"}},  // exact texts, no trimming
      {"", {}},
      {longItem + ";b", {longItem, "b"}},    // 10,239 characters: whole
      {longItem + "a;b", {longItem + "a"}},  // 10,240: the last one is cut
  };
  for (const SetCase& c : sets) {
    ASSERT_TRUE(platform::profileWriteString("list", "s", c.value, host_.file("config.ini")));
    std::set<std::string> out{"stale"};
    EXPECT_EQ(iniReadStringSet("config.ini", "list", "s", out), int(c.expected.size()));
    EXPECT_EQ(out, c.expected);
  }
}

TEST_F(ConfigTest, IndexedReadersFallBackKeyByKey) {
  std::string path = moduleConfigPath();
  TempFolder::write(path,
                    "[db2]\npool-size=5\ndsn=site2\n[db3]\npool-size=3\ndsn=x\n"
                    "[db]\npool-size=7\ndsn=main\nuser=sa\n");
  struct Case {
    int index;
    int poolSize;
    const char* dsn;
    const char* user;
  };
  const Case cases[] = {
      {2, 5, "site2", "sa"},
      {4, 7, "main", "sa"},
      {3, 7, "x", "sa"},  // 3 equals the default, so [db] wins
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readProfileIntIndexed(c.index, "db", "pool-size", 3, path), c.poolSize) << c.index;
    EXPECT_EQ(readProfileTextIndexed(c.index, "db", "dsn", "", path), c.dsn) << c.index;
    EXPECT_EQ(readProfileTextIndexed(c.index, "db", "user", "", path), c.user) << c.index;
  }
  EXPECT_EQ(readProfileTextIndexed(3, "db", "dsn", "x", path), "main");
  EXPECT_EQ(readProfileIntIndexed(2, "db", "missing", 11, path), 11);
  char small[4];
  EXPECT_EQ(readProfileStringIndexed(2, "db", "dsn", "", small, sizeof small, path), 3u);
  EXPECT_STREQ(small, "sit");
}

TEST_F(ConfigTest, LoadTimeSettingsComeFromTheHostFolder) {
  // Defaults, even with the keys set in the other two forms.
  const char* keys = "[options]\ntavok-debug-enabled=1\nlog-file-max-size=1\n";
  TempFolder::write(module_.file("config.ini"), keys);
  TempFolder::write(current_.file("config.ini"), keys);
  const LoadTimeSettings defaults = readLoadTimeSettings();
  EXPECT_EQ(defaults.debugEnabledSetting, 0);
  EXPECT_EQ(defaults.forceCallbackReturn0, 1);
  EXPECT_EQ(defaults.commonDevAdminPort, 65534);
  EXPECT_EQ(defaults.logSizeLimit, int64_t(16106127360));

  TempFolder::write(host_.file("config.ini"),
                    "[options]\ntavok-debug-enabled=1\nforce-callback-return0=0\n"
                    "log-file-max-size=20480\n[net]\ncommon-dev-admin-port=60000\n");
  const LoadTimeSettings s = readLoadTimeSettings();
  EXPECT_EQ(s.debugEnabledSetting, 1);
  EXPECT_EQ(s.forceCallbackReturn0, 0);
  EXPECT_EQ(s.commonDevAdminPort, 60000);
  EXPECT_EQ(s.logSizeLimit, int64_t(20480) * 1048576);  // beyond 32 bits
}

TEST_F(ConfigTest, StartTimeSettingsComeFromTheModuleFolder) {
  TempFolder::write(host_.file("config.ini"), "[app]\nappid=9\n[app9]\ndb=9\n");
  TempFolder::write(module_.file("config.ini"), "[app]\nappid=2\n[app2]\ndb=4\n");
  readStartTimeSettings();
  EXPECT_EQ(appId(), 2);
  EXPECT_EQ(appDbIndex(), 4);
  TempFolder::write(module_.file("config.ini"), "");
  readStartTimeSettings();
  EXPECT_EQ(appId(), 0);
  EXPECT_EQ(appDbIndex(), 0);
}

}  // namespace
