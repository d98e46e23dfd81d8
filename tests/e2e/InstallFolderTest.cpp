// The library installed in a folder whose name GBK cannot hold: it still
// finds the config.ini beside it, serves on the port given there (never on
// the defaults) and writes its run log and working folders there.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "SimController.h"
#include "SimSite.h"
#include "SiteFixture.h"

namespace {

using namespace std::chrono_literals;
using tavoksim::ReceivedKind;
using tavoksim::SimController;
using tavoksim::Transport;

void servesFromItsOwnFolder(const std::string& folderName) {
  site::Site s({}, folderName);
  ASSERT_TRUE(s.loaded());
  ASSERT_EQ(s.call(0, ""), site::kOk);
  SimController c(site::controllerAt(s.port(), 0x7F003201, Transport::Tcp));
  ASSERT_TRUE(c.open());
  ASSERT_TRUE(c.sendKeepAlive());
  EXPECT_TRUE(c.waitForCount(ReceivedKind::KeepAliveAnswer, 1, 5s)) << "the configured port serves";
  EXPECT_TRUE(s.exists("xml")) << "the working folders are made in the library's folder";
  EXPECT_EQ(s.call(1, ""), site::kOk);
  EXPECT_NE(s.runLog().find("Open log file name"), std::string::npos) << "the run log is written";
}

TEST(InstallFolder, NameWithALetterOutsideGbk) { servesFromItsOwnFolder("tavok-j\xC3\xB6rg-"); }

TEST(InstallFolder, NameWithAnEmoji) { servesFromItsOwnFolder("tavok-\xF0\x9F\x98\x80-"); }

// Bytes the file system keeps but that are no UTF-8 (a Latin-1 "ö").
TEST(InstallFolder, NameThatIsNoUtf8) { servesFromItsOwnFolder("tavok-j\xF6rg-"); }

}  // namespace
