// The sample's SQLite database (data/records.db, taken against the library's
// folder) in folders whose names hold the connection text's own separators:
// the records go into that file, never into one the name's pieces point at.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "SimController.h"
#include "SimSite.h"
#include "SiteFixture.h"

namespace {

using namespace std::chrono_literals;
using tavoksim::ReceivedKind;
using tavoksim::SimController;
using tavoksim::Transport;

void storesIntoItsOwnFile(const std::string& folderName) {
  site::Site s({}, folderName);
  ASSERT_TRUE(s.loaded());
  std::string sample = site::sourceFile("config/config.ini");
  site::replaceLine(sample, "port=50000", "port=" + std::to_string(s.port()));
  s.writeFile("config.ini", sample);
  ASSERT_EQ(s.call(0, ""), site::kOk);

  SimController c(site::controllerAt(s.port(), 0x7F003301, Transport::Udp));
  ASSERT_TRUE(c.open());
  std::set<std::string> sent;
  for (uint32_t i = 1; i <= 3; ++i) {
    const std::string card = "3300000" + std::to_string(i);
    ASSERT_TRUE(c.sendCardSwipe(card + "|F1|DEV33|0|2024-05-06 07:08:09|1|2|1|A|1|0||x|||" +
                                std::to_string(i)));
    sent.insert(card);
  }
  ASSERT_TRUE(c.waitFor(
      [](const auto& got) {
        std::size_t acknowledged = 0;
        for (const auto& r : got)
          if (r.kind == ReceivedKind::CommandFrame && r.frame && r.frame->command == 0x4A)
            ++acknowledged;
        return acknowledged == 3;
      },
      10s));
  ASSERT_EQ(s.call(1, ""), site::kOk);

  std::set<std::string> stored;
  for (const std::string& row :
       site::sqliteRows(s.folder() + "/data/records.db", "select card_no from records"))
    stored.insert(row);
  EXPECT_EQ(stored, sent) << s.runLog();
}

TEST(InstallFolderDatabase, NameWithASemicolon) { storesIntoItsOwnFile("site;x-"); }

TEST(InstallFolderDatabase, NameWithAnotherDriver) { storesIntoItsOwnFile("site=x;Driver=y-"); }

TEST(InstallFolderDatabase, NameWithAClosingBrace) { storesIntoItsOwnFile("a}b-"); }

}  // namespace
