#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/Paths.h"
#include "support/TempFolder.h"
#include "utility/parsing/PacketDumps.h"

using namespace tavok;
namespace fs = std::filesystem;

namespace {

class PacketDumpFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = platform::currentFolder();
    fs::create_directories(root_.file("xml"));
    ASSERT_TRUE(platform::setCurrentFolder(root_.path()));
  }
  void TearDown() override { platform::setCurrentFolder(before_); }
  // A dump an earlier run left, aged by seconds.
  void leave(const std::string& name, int secondsOld) {
    const std::string path = root_.file("xml/" + name);
    TempFolder::write(path, "old");
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(secondsOld));
  }
  bool has(const std::string& name) const { return fs::exists(root_.file("xml/" + name)); }

  TempFolder root_;
  std::string before_;
};

// The bound counts the dumps of earlier runs and removes the oldest first;
// other files in the folder are never counted or removed.
TEST_F(PacketDumpFolderTest, TheBoundRemovesTheOldestDumpsEarlierRunsIncluded) {
  leave("msg-00000001.bin", 30);
  leave("msg-00000002.bin", 20);
  leave("msg-00000003.bin", 10);
  leave("notes.txt", 40);
  PacketDumpFolder folder;
  folder.write("msg-00000004.bin", "new", 3, 2);
  EXPECT_FALSE(has("msg-00000001.bin"));
  EXPECT_FALSE(has("msg-00000002.bin"));
  EXPECT_TRUE(has("msg-00000003.bin"));
  EXPECT_EQ(TempFolder::read(root_.file("xml/msg-00000004.bin")), "new");
  EXPECT_TRUE(has("notes.txt"));
}

// A name written again becomes the newest, so the bound removes the other.
TEST_F(PacketDumpFolderTest, ARewrittenNameIsTheNewest) {
  leave("msg-00000001.bin", 20);
  leave("msg-00000002.bin", 10);
  PacketDumpFolder folder;
  folder.write("msg-00000001.bin", "again", 5, 2);
  folder.write("msg-00000003.bin", "x", 1, 2);
  EXPECT_TRUE(has("msg-00000001.bin"));
  EXPECT_FALSE(has("msg-00000002.bin"));
  EXPECT_TRUE(has("msg-00000003.bin"));
}

TEST_F(PacketDumpFolderTest, NoBoundKeepsEveryDump) {
  leave("msg-00000001.bin", 10);
  PacketDumpFolder folder;
  for (int i = 2; i <= 5; ++i) folder.write("msg-0000000" + std::to_string(i) + ".bin", "x", 1, 0);
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(has("msg-0000000" + std::to_string(i) + ".bin"));
}

}  // namespace
