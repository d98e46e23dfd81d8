#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/TextCodec.h"
#include "support/TempFolder.h"
#include "utility/log/WriteFile.h"
#include "utility/text/PathHelpers.h"

using namespace tavok;

namespace {

std::string realPath(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? buffer : "";
}

TEST(PathHelpers, PathTexts) {
  struct Case {
    std::string in, normal, dir, extension;
  };
  const Case cases[] = {
      {" C:\\a\\b\\\r\n", "C:/a/b", "C:/a", ""},
      {"file.txt", "file.txt", "file.txt", "txt"},
      {"a.b/c", "a.b/c", "a.b", ""},
      {"x/y.tar.gz", "x/y.tar.gz", "x", "gz"},
      {"///", "", "", ""},
      {"/opt/app/", "/opt/app", "/opt", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalizePath(c.in), c.normal) << c.in;
    EXPECT_EQ(dirName(c.in), c.dir) << c.in;
    EXPECT_EQ(fileExtension(c.in), c.extension) << c.in;
  }
}

TEST(PathHelpers, HostProgramPath) {
  const std::string exe = realPath("/proc/self/exe");
  EXPECT_EQ(exePath(), exe);
  EXPECT_EQ(exeDir(), exe.substr(0, exe.rfind('/')));
  EXPECT_EQ(exeDirFile("config.ini"), exe.substr(0, exe.rfind('/')) + "/config.ini");
}

TEST(PathHelpers, ModulePathMatchesFileNamesWithoutCase) {
  std::string libc = modulePath("LIBC.so.6");
  ASSERT_FALSE(libc.empty());
  EXPECT_EQ(libc.front(), '/');
  EXPECT_EQ(libc.substr(libc.rfind('/') + 1), "libc.so.6");
  EXPECT_EQ(libc, realPath(libc));

  const std::string exe = realPath("/proc/self/exe");
  std::string program = exe.substr(exe.rfind('/') + 1);
  EXPECT_EQ(modulePath(program), exe);
  EXPECT_EQ(modulePath("no-such-module.so"), "");
  EXPECT_EQ(modulePath("libc.so.6", getpid()), libc);
  EXPECT_FALSE(modulePath("libc.so.6", getppid()).empty());  // another process
}

TEST(PathHelpers, FileSizes) {
  TempFolder folder;
  std::string big = folder.file("sparse");
  std::FILE* f = platform::openFile(big, "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ftruncate(fileno(f), (off_t(4) << 30) + 5), 0);
  std::fclose(f);
  EXPECT_EQ(fileSizeOf(big), int64_t(4294967301));
  EXPECT_EQ(fileSizeOf(folder.file("missing")), -1);
}

TEST(PathHelpers, ReadAndWriteWholeFiles) {
  TempFolder folder;
  std::string path = folder.file("pid.txt");
  EXPECT_EQ(readFile(folder.file("missing")), "");
  EXPECT_EQ(writeFile(path, std::string("12\0\xff", 4)), 0);
  EXPECT_EQ(writeFile(path, "34", "ab"), 0);
  EXPECT_EQ(readFile(path), std::string("12\0\xff"
                                        "34",
                                        6));
  EXPECT_EQ(writeFile(path, "5"), 0);  // "wb" replaces
  EXPECT_EQ(readFile(path), "5");
}

TEST(PathHelpers, FailedWritesReturnMinusOneAndLogThePath) {
  TempFolder folder;
  const std::string logText = platform::gbkToUtf8("写文本文件数据失败，文件名=");
  // A short write to a full disk fails only when the file is closed.
  for (const std::string& path : {folder.file("missing/x.txt"), std::string("/dev/full")}) {
    for (const std::string& data : {std::string("x"), std::string(100000, 'x')}) {
      ::testing::internal::CaptureStdout();
      EXPECT_EQ(writeFile(path, data), -1) << path;
      std::string out = ::testing::internal::GetCapturedStdout();
      EXPECT_NE(out.find(logText + path), std::string::npos) << out;
    }
  }
}

}  // namespace
