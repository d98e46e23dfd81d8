#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "service/lists/OneTimeWhiteList.h"
#include "service/rights/RightsFiles.h"
#include "service/rights/SyncRightManager.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempFolder.h"
#include "utility/config/Config.h"
#include "utility/log/WriteFile.h"
#include "utility/text/PathHelpers.h"

using namespace tavok;

namespace {

// The two rights lines as the controllers receive them (GBK literals).
std::string grant(const std::string& id) {
  return "【序号=1;卡号=" + id +
         ";生效时间=2000-01-01 00:00:00;失效时间=2020-01-01 00:00:00;时段=0;读头=255;"
         "次数余额=65535;位置=未知;类型=0;反潜回=0;包裹=0;欠费=0;用户标志1=0;用户标志2=0;"
         "用户标志3=0;】\r\n";
}
// Differs from grant in the leading number alone, 2 instead of 1.
std::string withdraw(const std::string& id) {
  return "【序号=2;卡号=" + id +
         ";生效时间=2000-01-01 00:00:00;失效时间=2020-01-01 00:00:00;时段=0;读头=255;"
         "次数余额=65535;位置=未知;类型=0;反潜回=0;包裹=0;欠费=0;用户标志1=0;用户标志2=0;"
         "用户标志3=0;】\r\n";
}

TEST(OneTimeWhiteListChange, TableOfOldAndNewLists) {
  struct Case {
    std::string oldText, newText, expected;
  };
  // Withdrawals come before grants, and a card in both lists gives no line: from 12, 15 to 15, 18
  // only 12 is withdrawn and 18 granted. Commas, blanks and line breaks separate cards. Angle
  // brackets are stripped and leading zeros kept, while abc, 0 and parts holding a semicolon or 】
  // are dropped.
  const Case cases[] = {
      {"", "12,15", grant("12") + grant("15")},
      {"12,15", "12,15", ""},
      {"12\r\n15", "15 18", withdraw("12") + grant("18")},
      {"", "abc,0,007,<12>", grant("007") + grant("12")},
      {"", "12;类型=1,5】,3a", grant("3a")},
      {"100,12", "", withdraw("100") + withdraw("12")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(oneTimeListChange(c.oldText, c.newText), c.expected) << c.newText;
}

// A temporary folder as module folder and current folder.
class OneTimeWhiteList : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    oldModule_ = moduleDir();
    ASSERT_EQ(chdir(root_.path().c_str()), 0);
    setModuleDir(root_.path());
  }
  void TearDown() override {
    setModuleDir(oldModule_);
    std::filesystem::current_path(previous_);
  }
  std::string config(const std::string& key) {
    return iniReadText("app2", key, "", moduleConfigPath().c_str(), 10240);
  }
  std::string pending(const std::string& id) {
    return readFile(rightsPendingFileName(kRightsFolder, id));
  }
  OneTimeListSettings settings(const testhttp::Server& server) {
    return {"M1", server.url("/list?m=%s&p=%2F%%"), "A;B;../evil;", {}};
  }

  TempFolder root_;
  std::filesystem::path previous_;
  std::string oldModule_;
  KnownGlobalIds known_;
  SyncRightManager rights_{{}, [] { return int64_t(0); }};
};

TEST_F(OneTimeWhiteList, LearnsSafeIdsFromFieldFive) {
  known_.learn("a|b|c|d|e");  // five fields
  EXPECT_EQ(config("globalIds"), "");
  known_.learn("x|x|x|x|x| b \r\n|x");
  known_.learn("x|x|x|x|x|a");
  known_.learn("x|x|x|x|x|a");
  EXPECT_EQ(config("globalIds"), "a;b;");
  for (const char* hostile : {"", "../x", "a\r\nb", "a;b", "x/y", "\xff"})
    known_.learn(std::string("x|x|x|x|x|") + hostile);
  EXPECT_EQ(config("globalIds"), "a;b;");
  KnownGlobalIds restarted;  // seeded from the configuration
  EXPECT_EQ(restarted.ids(), (std::set<std::string>{"a", "b"}));
}

TEST_F(OneTimeWhiteList, DeliversChangesOverHttpFromAFreshFolder) {
  std::string body = "<12>,15";
  testhttp::Server server([&](const testhttp::Request&) { return testhttp::ok(body); });
  known_.learn("x|x|x|x|x|C");  // learned, not in the host list

  runOneTimeWhiteList(settings(server), known_, rights_);
  ASSERT_FALSE(server.requests().empty());
  EXPECT_EQ(server.requests().back().path, "/list?m=M1&p=%2F%");
  const std::string first = grant("12") + grant("15");
  for (const char* id : {"A", "B", "C"}) EXPECT_EQ(pending(id), first) << id;
  EXPECT_EQ(readFile(kOneTimeListFile), "<12>,15");
  EXPECT_EQ(fileSizeOf("evil-待处理.txt"), -1);  // a hostile host-list id gets nothing
  int histories = 0;
  for (auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(root_.path()) / std::filesystem::path(u8"权限同步/app2生成历史")))
    histories += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(histories, 1);

  runOneTimeWhiteList(settings(server), known_, rights_);  // same list: nothing new
  EXPECT_EQ(pending("A"), first);

  body = "15,18";
  runOneTimeWhiteList(settings(server), known_, rights_);
  for (const char* id : {"A", "B", "C"})
    EXPECT_EQ(pending(id), first + withdraw("12") + grant("18")) << id;
  EXPECT_EQ(readFile(kOneTimeListBackup), "<12>,15");
}

TEST_F(OneTimeWhiteList, FailedOrEmptyDownloadKeepsThePreviousList) {
  writeFile(kOneTimeListFile, "12", "wb");
  for (const testhttp::Response& answer : {testhttp::ok("nope", 404), testhttp::ok("")}) {
    testhttp::Server server([&](const testhttp::Request&) { return answer; });
    runOneTimeWhiteList(settings(server), known_, rights_);
    EXPECT_EQ(readFile(kOneTimeListFile), "12");
    EXPECT_EQ(pending("A"), "");
  }
}

TEST_F(OneTimeWhiteList, NoCodeDownloadsNothing) {
  testhttp::Server server([&](const testhttp::Request&) { return testhttp::ok("12"); });
  OneTimeListSettings none = settings(server);
  none.code = "";
  runOneTimeWhiteList(none, known_, rights_);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(fileSizeOf(kOneTimeListFile), -1);
}

}  // namespace
