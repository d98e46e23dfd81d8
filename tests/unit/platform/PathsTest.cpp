#include <gtest/gtest.h>
#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"
#include "support/TempFolder.h"

namespace {

std::string processCwd() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

std::string utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

std::string realPath(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? buffer : "";
}

// Texts whose bytes all convert name a file of their own; a lone byte that
// does not would reach the file system as '?' and share that name.
TEST(ConvertsExactly, OnlyTextsThatComeBackAsTheSameBytes) {
  const std::string folderOfJoerg = platform::pathTextFromSystem(utf8(u8"jörg"));
  const struct {
    std::string text;
    bool exact;
  } cases[] = {
      {"门禁01", true},
      {"DEV.01", true},
      {folderOfJoerg, true},
      {"?", true},
      {"\xff", false},
      {"门禁\xff"
       "01",
       false},
      {"\x81", false},
      {"a\xa1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::convertsExactly(c.text), c.exact) << c.text;
}

// Puts the layer's current folder back to the process's folder.
class CurrentFolderTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::setCurrentFolder(processCwd()); }
  TempFolder folder_;
};

TEST(SystemPath, MapsWindowsFormsToAbsoluteUtf8) {
  const std::string cwd = platform::currentFolder();
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"/etc/x.ini", "/etc/x.ini"},
      {"\\var\\tmp\\a.txt", "/var/tmp/a.txt"},
      {"log\\运行日志.txt", cwd + "/log/" + utf8(u8"运行日志.txt")},
      {".\\data", cwd + "/./data"},
      // 0x5C as the second byte of a GBK character is no separator.
      {"/x/\x81\x5C.txt", "/x/" + platform::gbkToUtf8("\x81\x5C") + ".txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::systemPath(c.in), c.out) << c.in;
}

TEST_F(CurrentFolderTest, IsTheLayersOwnAndNeverTheProcesss) {
  const std::string before = processCwd();
  EXPECT_EQ(platform::currentFolder(), before);

  ASSERT_TRUE(platform::setCurrentFolder(folder_.path()));
  EXPECT_EQ(platform::currentFolder(), realPath(folder_.path()));
  EXPECT_EQ(processCwd(), before);

  // Relative paths now land in the new folder.
  std::FILE* f = platform::openFile(".\\note.txt", "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(std::filesystem::exists(folder_.file("note.txt")));

  // A relative folder resolves against the current one.
  ASSERT_TRUE(platform::createFolder("目录"));
  EXPECT_TRUE(std::filesystem::is_directory(folder_.file(utf8(u8"目录"))));  // UTF-8 on disk
  ASSERT_TRUE(platform::setCurrentFolder("目录"));
  EXPECT_EQ(platform::currentFolder(), realPath(folder_.path()) + "/目录");

  // Not a folder: nothing changes.
  EXPECT_FALSE(platform::setCurrentFolder(folder_.file("missing")));
  EXPECT_FALSE(platform::setCurrentFolder(realPath(folder_.path()) + "/note.txt"));
  EXPECT_EQ(platform::currentFolder(), realPath(folder_.path()) + "/目录");
}

TEST(ModuleAndHost, AreAbsolutePathsOfTheRunningFiles) {
  const std::string exe = realPath("/proc/self/exe");
  EXPECT_EQ(platform::hostExecutablePath(), exe);
  // The unit tests link the library statically, so its code lies in the program.
  EXPECT_EQ(platform::moduleFilePath(), exe);
}

// Run in a copy of this program (see below): writes both paths to the
// file named by TAVOK_REPORT_PATHS_TO.
TEST(ModuleAndHost, ReportPathsWhenAsked) {
  const char* out = std::getenv("TAVOK_REPORT_PATHS_TO");
  if (!out) GTEST_SKIP() << "only run inside the copied program";
  TempFolder::write(out, platform::hostExecutablePath() + "\n" + platform::moduleFilePath());
}

// A host program deep below a folder named in Chinese: both paths come
// whole, in GBK.
TEST(ModuleAndHost, DeepChineseFolder) {
  TempFolder folder;
  std::string deep = folder.path();
  for (int i = 0; i < 12; ++i) deep += "/" + utf8(u8"门禁目录") + std::string(20, 'd');
  std::filesystem::create_directories(deep);
  std::string copy = deep + "/host";
  std::filesystem::copy_file("/proc/self/exe", copy);
  std::string report = folder.file("report.txt");
  std::string env = "TAVOK_REPORT_PATHS_TO=" + report;
  std::string filter = "--gtest_filter=ModuleAndHost.ReportPathsWhenAsked";
  char* argv[] = {copy.data(), filter.data(), nullptr};
  char* envp[] = {env.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, copy.c_str(), nullptr, nullptr, argv, envp), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_GT(copy.size(), 300u);
  const std::string expected = platform::utf8ToGbk(realPath(copy));
  EXPECT_EQ(TempFolder::read(report), expected + "\n" + expected);
}

}  // namespace
