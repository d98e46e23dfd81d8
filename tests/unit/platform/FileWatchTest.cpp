#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/FileWatch.h"
#include "support/TempFolder.h"

namespace {

// Every way the watched file can change is seen at the very next look, and
// once only; changes to its neighbours are not.
TEST(FileWatch, EveryChangeOfTheFileIsSeenAtTheNextLookAndNothingElseIs) {
  TempFolder folder;
  const std::string file = folder.file("config.ini");
  const std::string other = folder.file("other.ini");
  TempFolder::write(file, "a=1\n");
  platform::FileWatch watch(folder.path(), "config.ini");
  ASSERT_TRUE(watch.watching());
  EXPECT_TRUE(watch.mayHaveChanged());  // the first look
  EXPECT_FALSE(watch.mayHaveChanged());

  struct Step {
    const char* what;
    std::function<void()> act;
    bool seen;
  };
  const Step steps[] = {
      {"rewritten", [&] { TempFolder::write(file, "a=2\n"); }, true},
      {"touched", [&] { ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), nullptr, 0), 0); }, true},
      {"a neighbour written", [&] { TempFolder::write(other, "b=1\n"); }, false},
      {"replaced by a rename", [&] { std::rename(other.c_str(), file.c_str()); }, true},
      {"removed", [&] { std::filesystem::remove(file); }, true},
      {"a neighbour made and removed",
       [&] {
         TempFolder::write(other, "x");
         std::filesystem::remove(other);
       },
       false},
      {"made again", [&] { TempFolder::write(file, "a=3\n"); }, true},
      {"renamed away", [&] { std::rename(file.c_str(), other.c_str()); }, true},
      {"nothing", [] {}, false},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(watch.mayHaveChanged(), step.seen) << step.what;
    EXPECT_FALSE(watch.mayHaveChanged()) << step.what << ", looked at twice";
  }
  EXPECT_FALSE(watch.folderGone());
}

// A folder moved away: the path names another folder (or none) now, so
// the file may have changed at every look from then on.
TEST(FileWatch, AMovedFolderMakesEveryLookSayChanged) {
  TempFolder folder;
  const std::string site = folder.file("site");
  std::filesystem::create_directory(site);
  platform::FileWatch watch(site, "config.ini");
  ASSERT_TRUE(watch.watching());
  EXPECT_TRUE(watch.mayHaveChanged());
  EXPECT_FALSE(watch.mayHaveChanged());
  std::filesystem::rename(site, folder.file("site.old"));
  EXPECT_TRUE(watch.mayHaveChanged());
  EXPECT_TRUE(watch.folderGone());
  EXPECT_TRUE(watch.mayHaveChanged());
}

// Where no watch is made, every look says changed: the caller looks at the
// file itself each time.
TEST(FileWatch, AFolderThatCannotBeWatchedSaysChangedAtEveryLook) {
  platform::FileWatch missing("/no/such/folder", "config.ini");
  platform::FileWatch proc("/proc", "config.ini");  // not a local file system
  for (platform::FileWatch* watch : {&missing, &proc}) {
    EXPECT_FALSE(watch->watching());
    EXPECT_TRUE(watch->mayHaveChanged());
    EXPECT_TRUE(watch->mayHaveChanged());
  }
}

}  // namespace
