#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/Paths.h"
#include "service/receive/InjectedDataFile.h"
#include "support/TempFolder.h"

namespace {

std::string processCwd() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string("/");
}

// The file is looked for in the current folder of the moment: coming and
// going is seen at the next look, and a change of folder looks in the new
// one at once.
TEST(InjectedDataFile, ComingAndGoingAndAChangeOfFolderAreSeenAtTheNextLook) {
  TempFolder first, second;
  ASSERT_TRUE(platform::setCurrentFolder(first.path()));
  tavok::InjectedDataFile injected(".\\socket-msg.txt");
  EXPECT_FALSE(injected.present());
  TempFolder::write(first.file("socket-msg.txt"), "01 ");
  EXPECT_TRUE(injected.present());
  EXPECT_TRUE(injected.present());

  ASSERT_TRUE(platform::setCurrentFolder(second.path()));
  EXPECT_FALSE(injected.present());
  TempFolder::write(second.file("socket-msg.txt"), "02 ");
  EXPECT_TRUE(injected.present());
  std::filesystem::remove(second.file("socket-msg.txt"));
  EXPECT_FALSE(injected.present());

  ASSERT_TRUE(platform::setCurrentFolder(first.path()));
  EXPECT_TRUE(injected.present());
  std::filesystem::remove(first.file("socket-msg.txt"));
  EXPECT_FALSE(injected.present());
  platform::setCurrentFolder(processCwd());
}

}  // namespace
