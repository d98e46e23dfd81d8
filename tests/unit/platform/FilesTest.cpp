/*
 * Checks the platform file functions against real files, with a new temporary folder for each
 * test. Fixtures are written and read back through TempFolder rather than the functions under
 * test, so the expected contents do not depend on them. Failures are expected as return values:
 * false, -1 or a null FILE pointer.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Files.h"
#include "support/TempFolder.h"

namespace {

TEST(Files, FolderAndExistenceChecks) {
  TempFolder folder;
  std::string sub = folder.file("data");
  EXPECT_FALSE(platform::pathExists(sub));
  EXPECT_TRUE(platform::createFolder(sub));
  EXPECT_TRUE(platform::createFolder(sub));  // already there
  EXPECT_TRUE(platform::isFolder(sub));
  TempFolder::write(folder.file("plain"), "x");
  EXPECT_FALSE(platform::createFolder(folder.file("plain")));
  EXPECT_FALSE(platform::isFolder(folder.file("plain")));
  EXPECT_TRUE(platform::pathExists(folder.file("plain")));
  // Only the last part of a path is created; missing parents make the call fail.
  EXPECT_FALSE(platform::createFolder(folder.file("no/such/parent")));
}

TEST(Files, MoveCopyAndRemoveReplaceTargets) {
  TempFolder folder;
  std::string a = folder.file("a"), b = folder.file("b"), c = folder.file("c");
  TempFolder::write(a, "first");
  // The 34 old bytes outnumber the 5 of "first", so a copy that did not cut the target would leave
  // a tail behind.
  TempFolder::write(b, "old target, longer than the source");
  ASSERT_TRUE(platform::copyFile(a, b));
  EXPECT_EQ(TempFolder::read(b), "first");
  ASSERT_TRUE(platform::moveFile(a, c));
  EXPECT_FALSE(platform::pathExists(a));
  EXPECT_EQ(TempFolder::read(c), "first");
  // The first move took the source away, so it is written again to move onto a target that now
  // exists.
  TempFolder::write(a, "second");
  ASSERT_TRUE(platform::moveFile(a, c));
  EXPECT_EQ(TempFolder::read(c), "second");
  EXPECT_TRUE(platform::removeFile(c));
  EXPECT_FALSE(platform::removeFile(c));
  EXPECT_FALSE(platform::copyFile(folder.file("missing"), b));
  EXPECT_FALSE(platform::moveFile(folder.file("missing"), b));
}

TEST(Files, SizesAreSixtyFourBit) {
  TempFolder folder;
  std::string big = folder.file("sparse");
  std::FILE* f = platform::openFile(big, "wb");
  ASSERT_NE(f, nullptr);
  // 4 GiB + 5 is 4294967301; cut to 32 bits it would read as 5. The cast comes before the shift
  // because 4 << 30 does not fit an int.
  const off_t size = (off_t(4) << 30) + 5;
  // Extending with ftruncate sets the length without writing the data, so the test stays quick.
  ASSERT_EQ(ftruncate(fileno(f), size), 0);
  std::fclose(f);
  EXPECT_EQ(platform::fileSize(big), int64_t(size));
  TempFolder::write(folder.file("empty"), "");
  EXPECT_EQ(platform::fileSize(folder.file("empty")), 0);
  EXPECT_EQ(platform::fileSize(folder.file("missing")), -1);
  // A folder exists but has no file size, so it answers like a missing file.
  EXPECT_EQ(platform::fileSize(folder.path()), -1);
}

TEST(Files, OpenedFilesAreCloseOnExec) {
  TempFolder folder;
  std::FILE* f = platform::openFile(folder.file("x"), "ab");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC);
  std::fclose(f);
  EXPECT_EQ(platform::openFile(folder.file("missing/x"), "rb"), nullptr);
  // A null mode is refused with a null result, even for a file that exists.
  EXPECT_EQ(platform::openFile(folder.file("x"), nullptr), nullptr);
}

}  // namespace
