#include <gtest/gtest.h>

#include <filesystem>

#include "platform/WatchedFile.h"
#include "support/TempFolder.h"

namespace {

// The file is stat'ed in its held folder and looked at again only after it
// may have changed; once the folder is moved away the owner is told so.
TEST(WatchedFile, StatsInTheHeldFolderAndTellsWhenTheFolderIsGone) {
  TempFolder folder;
  const std::string site = folder.file("site");
  std::filesystem::create_directory(site);
  platform::WatchedFile file(site + "/config.ini");
  struct stat st {};
  EXPECT_TRUE(file.mayHaveChanged());
  EXPECT_FALSE(file.stat(st));
  TempFolder::write(site + "/config.ini", "a=1\n");
  EXPECT_TRUE(file.mayHaveChanged());
  ASSERT_TRUE(file.stat(st));
  EXPECT_EQ(st.st_size, 4);
  EXPECT_FALSE(file.mayHaveChanged());
  EXPECT_FALSE(file.folderGone());
  std::filesystem::rename(site, folder.file("site.old"));
  EXPECT_TRUE(file.mayHaveChanged());
  EXPECT_TRUE(file.folderGone());
}

}  // namespace
