/*
 * Pins down how the INI functions read and write, down to the exact bytes left on disk. The read
 * tests share one fixture text and run once for each line end; the write tests start from small
 * files of their own and compare the whole file afterwards. The last test runs one writer against
 * three readers to show that a rewrite is seen either whole or not at all.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <thread>
#include <vector>

#include "platform/Profile.h"
#include "support/TempFolder.h"

namespace {

using platform::profileReadInt;
using platform::profileReadString;
using platform::profileWriteString;

// Lines joined with the given line end.
std::string joinLines(const std::vector<std::string>& lines, const std::string& eol) {
  // The line end follows the last line too, so a text without one has to be built by appending, as
  // the byte-for-byte write test does.
  std::string out;
  for (const std::string& line : lines) out += line + eol;
  return out;
}

// The order matters: "port=9" repeats a key and the second [net] repeats a section, and the reads
// below expect the first of each to win. Moving lines changes what the tests prove.
const std::vector<std::string> kFixture = {
    "; site settings",
    "[Net]",
    "  Port = 50001  ",
    "port=9",
    "name = \"quoted value\" ",
    "single='x'",
    "inline=abc ; kept",
    "empty=",
    "neg=-5",
    "plus=+7",
    "mixed=12abc",
    "text=abc",
    "huge=99999999999",
    "odbc=DSN=x;UID=y",
    "[net]",
    "other=in the second net section",
    "[app]",
    "globalIds=1;2;3",
    "digits=0123456789",
    "[中文]",
    "键=值",
};

std::string readText(const std::string& section, const std::string& key, const std::string& path,
                     std::size_t size = 256) {
  // Filled with 'x' so that the '\0' checked below must come from the call. The returned length
  // leaves the terminator out: with size 5 the text "0123" gives n = 4 and the '\0' sits at index
  // 4.
  std::vector<char> buffer(size, 'x');
  std::size_t n = profileReadString(section, key, "<default>", buffer.data(), size, path);
  EXPECT_EQ(buffer[n], '\0');
  return std::string(buffer.data(), n);
}

class ProfileRead : public ::testing::TestWithParam<const char*> {
 protected:
  // GetParam() is the line end, so every TEST_P below runs against both a CRLF and an LF copy of
  // the fixture.
  void SetUp() override {
    path_ = folder_.file("config.ini");
    TempFolder::write(path_, joinLines(kFixture, GetParam()));
  }
  TempFolder folder_;
  std::string path_;
};

TEST_P(ProfileRead, TextValues) {
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"net", "PORT", "50001"},         // names without case, blanks trimmed
      {"NET", "name", "quoted value"},  // one pair of quotes removed
      {"net", "single", "x"},
      {"net", "inline", "abc ; kept"},  // text after the value is kept
      {"net", "empty", ""},             // present but empty: not the default
      {"net", "odbc", "DSN=x;UID=y"},   // '=' inside a value
      {"net", "other", "<default>"},    // only the first [net] counts
      {"app", "GLOBALIDS", "1;2;3"},
      {"中文", "键", "值"},  // GBK names and values
      {"app", "missing", "<default>"},
      {"nosuch", "port", "<default>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readText(c.section, c.key, path_), c.expected) << c.section << "/" << c.key;
  }
}

TEST_P(ProfileRead, IntegerValues) {
  struct Case {
    const char* key;
    int expected;
  };
  // Digits are read up to the first other character, so "12abc" gives 12 and "abc" gives 0. An
  // empty value gives the default 42, although the text read returns it as "". 99999999999 is
  // beyond int and stops at INT_MAX.
  const Case cases[] = {
      {"port", 50001}, {"neg", -5},   {"plus", 7},       {"mixed", 12},
      {"text", 0},     {"empty", 42}, {"huge", INT_MAX}, {"missing", 42},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(profileReadInt("net", c.key, 42, path_), c.expected) << c.key;
  }
}

TEST_P(ProfileRead, ValuesAreCutToTheBuffer) {
  // One byte of the size goes to the terminator: 5 leaves room for four digits, 1 for none, and 11
  // just holds all ten.
  EXPECT_EQ(readText("app", "digits", path_, 5), "0123");
  EXPECT_EQ(readText("app", "digits", path_, 1), "");
  EXPECT_EQ(readText("app", "digits", path_, 11), "0123456789");
  EXPECT_EQ(readText("app", "missing", path_, 4), "<de");  // the default is cut too
  // A null buffer is allowed with size 0 and yields length 0.
  EXPECT_EQ(profileReadString("app", "digits", "", nullptr, 0, path_), 0u);
}

INSTANTIATE_TEST_SUITE_P(LineEnds, ProfileRead, ::testing::Values("\r\n", "\n"));

TEST(ProfileMissing, AnythingButARegularFileGivesDefaults) {
  TempFolder folder;
  // The length is given because the text starts with '\0'; without it the string would be empty.
  TempFolder::write(folder.file("binary.ini"), std::string("\0\xff\x01[\0=\n\0", 8));
  TempFolder::write(folder.file("empty.ini"), "");
  for (const std::string& path :
       {folder.file("missing.ini"), folder.path(), folder.path() + "/", folder.file("binary.ini"),
        folder.file("empty.ini"), std::string("/dev/null")}) {
    EXPECT_EQ(profileReadInt("net", "port", 7, path), 7) << path;
    EXPECT_EQ(readText("net", "port", path), "<default>") << path;
  }
}

// Each write adds one piece: the first makes the file and its section, the second a key in that
// section, the third a new section at the end. A new file gets CRLF line ends.
TEST(ProfileWrite, CreatesFileSectionAndKey) {
  TempFolder folder;
  std::string path = folder.file("new.ini");
  ASSERT_TRUE(profileWriteString("net", "port", "50000", path));
  ASSERT_TRUE(profileWriteString("net", "ip", "127.0.0.1", path));
  ASSERT_TRUE(profileWriteString("db", "dsn", "a=b", path));
  EXPECT_EQ(TempFolder::read(path), "[net]\r\nport=50000\r\nip=127.0.0.1\r\n[db]\r\ndsn=a=b\r\n");
  EXPECT_EQ(readText("DB", "DSN", path), "a=b");
}

TEST(ProfileWrite, KeepsEveryOtherLineByteForByte) {
  TempFolder folder;
  std::string path = folder.file("config.ini");
  const std::string eol = "\r\n";
  // Odd spacing, a comment, a blank line and GBK text must all survive.
  TempFolder::write(
      path, joinLines({"; 注释", "[Net]", " Port = 1 ", "x=  y ", "", "[app]", "appid=2"}, eol) +
                "last=no line end");
  // The whole line is rewritten with the caller's spelling of the key, so " Port = 1 " becomes
  // "port=50000" without its blanks.
  ASSERT_TRUE(profileWriteString("net", "port", "50000", path));  // replace in place
  // The new key lands after "x=  y " and before the blank line, which keeps separating the
  // sections.
  ASSERT_TRUE(profileWriteString("NET", "new", "v", path));       // add after the last key
  ASSERT_TRUE(profileWriteString("app", "appid", "3", path));     // line end kept as it was
  // The last line had no line end, so one must be added first or "[extra]" would run on from it.
  ASSERT_TRUE(profileWriteString("extra", "k", "1", path));       // appended section
  EXPECT_EQ(TempFolder::read(path),
            joinLines({"; 注释", "[Net]", "port=50000", "x=  y ", "new=v", "", "[app]", "appid=3",
                       "last=no line end", "[extra]", "k=1"},
                      eol));
}

// Both an added key and an added section must take up the LF already in the file, not the CRLF of
// a new one.
TEST(ProfileWrite, UsesTheFilesOwnLineEnd) {
  TempFolder folder;
  std::string path = folder.file("lf.ini");
  TempFolder::write(path, "[a]\nk=1\n");
  ASSERT_TRUE(profileWriteString("a", "j", "2", path));
  ASSERT_TRUE(profileWriteString("b", "k", "3", path));
  EXPECT_EQ(TempFolder::read(path), "[a]\nk=1\nj=2\n[b]\nk=3\n");
}

TEST(ProfileWrite, RefusesTextsThatWouldAddLinesOrNames) {
  TempFolder folder;
  std::string path = folder.file("config.ini");
  const std::string original = "[app2]\r\nwhite-url=\r\n";
  TempFolder::write(path, original);
  struct Case {
    std::string section, key, value;
  };
  // Each row would change the file's structure if written as it stands: a line break starts a new
  // line, '=' in a key moves the split between key and value, a leading '[' or ';' turns the key
  // into a section or comment, and ']' ends a section name early. Texts with a '\0' are refused as
  // well.
  const Case refused[] = {
      {"app2", "white-url", "x\n[app5]\nenabled=1"},
      {"app2", "white-url", "x\r"},
      {"app2", "white-url", std::string("x\0y", 3)},
      {"app2", "a\nb", "1"},
      {"app2", "a=b", "1"},
      {"app2", "[app5]", "1"},
      {"app2", "  [app5]", "1"},
      {"app2", ";x", "1"},
      {"app2\n[app5]", "enabled", "1"},
      {"app5]x", "enabled", "1"},
      {std::string("a\0", 2), "k", "1"},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(profileWriteString(c.section, c.key, c.value, path)) << c.section << "/" << c.key;
  }
  // A refused write must leave the file untouched, not merely return false.
  EXPECT_EQ(TempFolder::read(path), original);
  // A GBK character whose second byte is ']' (0x5D) is not a bracket.
  EXPECT_TRUE(profileWriteString("\x81\x5D", "k", "1", path));
  EXPECT_EQ(profileReadInt("\x81\x5D", "k", 0, path), 1);
}

TEST(ProfileWrite, FailsWhereNoFileCanBe) {
  TempFolder folder;
  EXPECT_FALSE(profileWriteString("a", "k", "1", folder.path()));
  EXPECT_FALSE(profileWriteString("a", "k", "1", folder.file("missing/config.ini")));
}

// The write goes through the link, so the link must remain a link while its target gets the new
// text and keeps mode 0640. Replacing the file at the link's own path would fail the first check.
TEST(ProfileWrite, FollowsSymbolicLinksAndKeepsTheMode) {
  TempFolder folder;
  std::string target = folder.file("real.ini");
  std::string link = folder.file("link.ini");
  TempFolder::write(target, "[a]\nk=1\n");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(profileWriteString("a", "k", "2", link));
  struct stat st {};
  // lstat looks at the link itself; the stat further down looks at the file behind it.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(TempFolder::read(target), "[a]\nk=2\n");
}

// One thread rewrites a key thousands of times while others read the same
// file: a reader must never see a missing, default or half-written value.
TEST(ProfileConcurrency, ReadersNeverSeeATornFile) {
  TempFolder folder;
  std::string path = folder.file("config.ini");
  // The key being rewritten sits near the start and pool-size at the very end, with over 5000
  // bytes between them, so a reader that met a shortened file would miss pool-size.
  std::string body = "[net]\r\npackage-sequence=0\r\nport=50000\r\n[db]\r\n";
  for (int i = 0; i < 50; ++i)
    body += "sql" + std::to_string(i) + "=" + std::string(100, 'q') + "\r\n";
  body += "pool-size=5\r\n";
  TempFolder::write(path, body);

  std::atomic<bool> done{false};
  std::atomic<int> badReads{0};
  std::thread writer([&] {
    for (int i = 1; i <= 3000; ++i)
      profileWriteString("net", "package-sequence", std::to_string(i), path);
    // Set only after the last write, so the readers keep going for the whole run of rewrites.
    done = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      int last = 0;
      while (!done) {
        int seq = profileReadInt("net", "package-sequence", -1, path);
        // The writer only counts up, so a number below the last one seen is an error. That also
        // catches the default -1, since last starts at 0.
        if (profileReadInt("net", "port", -1, path) != 50000 ||
            profileReadInt("db", "pool-size", -1, path) != 5 || seq < last) {
          ++badReads;
        }
        last = seq;
      }
    });
  }
  // The writer is joined first because its end sets the flag that lets the readers leave their
  // loops.
  writer.join();
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(badReads.load(), 0);
  // The writer's return values are not checked in the loop; this shows that its last write reached
  // the file.
  EXPECT_EQ(profileReadInt("net", "package-sequence", -1, path), 3000);
}

}  // namespace
