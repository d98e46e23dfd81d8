#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Paths.h"
#include "support/TempFolder.h"
#include "utility/config/Config.h"
#include "utility/config/ConfigDescramble.h"
#include "utility/config/ProcessSettings.h"
#include "utility/config/SettingKey.h"
#include "utility/text/HexText.h"
#include "utility/text/PathHelpers.h"

using namespace tavok;

namespace {

std::string processCwd() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// The scrambled form descrambleConfigValue turns back into plain.
std::string scramble(const std::string& plain) {
  const DescrambleKey key;
  std::string bytes;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const uint8_t shift = static_cast<uint8_t>((i % 256 + key.offset) * key.factor);
    bytes.push_back(static_cast<char>(static_cast<uint8_t>(
        static_cast<uint8_t>(~static_cast<uint8_t>(plain[i])) + shift + key.constant)));
  }
  return bytesToHexLower(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The host program, the library and the current folder apart, each with
// its own config.ini, and the host's config\static.ini.
class SettingKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setProgramFolder(ProgramFolder(host_.path()));
    setModuleDir(module_.path());
    ASSERT_TRUE(platform::setCurrentFolder(current_.path()));
    std::filesystem::create_directory(host_.file("config"));
    TempFolder::write(host_.file("config.ini"), "[s]\nk=1\n");
    TempFolder::write(host_.file("config/static.ini"), "[s]\nk=6\n");
    TempFolder::write(current_.file("config.ini"), "[s]\nk=4\n");
    TempFolder::write(module_.file("config.ini"), "[s]\nk=2\n[s3]\nk=3\n[s4]\nk=5\n");
  }
  void TearDown() override {
    setProgramFolder(ProgramFolder::ofHostProgram());
    setModuleDir("");
    readStartTimeSettings();  // appId back to 0
    platform::setCurrentFolder(processCwd());
  }
  TempFolder host_, module_, current_;
};

TEST_F(SettingKeyTest, EachFileAndSectionFormReadsItsOwnValue) {
  using F = SettingFile;
  using S = SettingSection;
  struct Case {
    F file;
    S form;
    int index;
    int expected;
  };
  const Case cases[] = {
      {F::Host, S::Plain, 0, 1},
      {F::Module, S::Plain, 3, 2},
      {F::CurrentFolder, S::Plain, 0, 4},
      {F::HostStatic, S::Plain, 0, 6},
      {F::Module, S::IndexedThenPlain, 3, 3},
      {F::Module, S::IndexedThenPlain, 7, 2},  // no [s7]
      {F::Module, S::IndexedThenPlain, 4, 2},  // [s4] holds the default
      {F::Module, S::IndexedOnly, 3, 3},
      {F::Module, S::IndexedOnly, 7, 5},  // the default, not [s]
  };
  for (const Case& c : cases) {
    const SettingPlace place{{SettingMoment::EachCall, c.file, c.form}, "s", "k", false, 5};
    EXPECT_EQ(readSettingInt(place, c.index), c.expected)
        << int(c.file) << " " << int(c.form) << " " << c.index;
  }
}

struct Probe {
  int fromApp = 0;
  int zero = 0;
  int negative = 0;
  int positive = 0;
  int absent = 0;
  std::string cut;
  std::string absentText;
  std::string connection;
  std::string plainConnection;
  std::string badlyScrambled;
};

constexpr SettingAt kModule{SettingMoment::EachStart, SettingFile::Module};
constexpr SettingAt kModuleDb{SettingMoment::EachStart, SettingFile::Module,
                              SettingSection::IndexedThenPlain};
constexpr SettingBound kPositive = SettingBound::PositiveOrDefault;
constexpr SettingKey<Probe> kRows[] = {
    intKey(kModuleDb, "s", "k", 5, &Probe::fromApp),
    intKey(kModule, "n", "zero", 7, &Probe::zero, kPositive),
    intKey(kModule, "n", "negative", 7, &Probe::negative, kPositive),
    intKey(kModule, "n", "positive", 7, &Probe::positive, kPositive),
    intKey(kModule, "n", "absent", -2, &Probe::absent),
    textKey(kModule, "t", "long", 4, &Probe::cut),
    textKey(kModule, "t", "absent", 4, &Probe::absentText, "dflt-longer"),
    connectionKey(kModule, "t", "db", "db-crypt", 64, &Probe::connection),
    connectionKey(kModule, "t", "db2", "db2-crypt", 64, &Probe::plainConnection),
    connectionKey(kModule, "t", "db3", "db3-crypt", 64, &Probe::badlyScrambled),
};

TEST_F(SettingKeyTest, ReadSettingsFillsEveryFieldOfTheCatalogue) {
  TempFolder::write(module_.file("config.ini"),
                    "[app]\nappid=3\n[s]\nk=2\n[s3]\nk=3\n"
                    "[n]\nzero=0\nnegative=-4\npositive=9\n"
                    "[t]\nlong=abcdefg\ndb=plain\ndb-crypt=" +
                        scramble("DSN=x;PWD=y") +
                        "\ndb2=only-plain\ndb2-crypt=\ndb3=plain3\ndb3-crypt=abc\n");
  readStartTimeSettings();
  Probe p;
  readSettings(std::span<const SettingKey<Probe>>(kRows), p, appId());
  EXPECT_EQ(p.fromApp, 3);  // [s<appId>]
  EXPECT_EQ(p.zero, 7);
  EXPECT_EQ(p.negative, 7);
  EXPECT_EQ(p.positive, 9);
  EXPECT_EQ(p.absent, -2);
  EXPECT_EQ(p.cut, "abcd");
  EXPECT_EQ(p.absentText, "dflt");  // the default is cut to the room too
  EXPECT_EQ(p.connection, "DSN=x;PWD=y");
  EXPECT_EQ(p.plainConnection, "only-plain");
  EXPECT_EQ(p.badlyScrambled, "");  // set but odd: empty, not the plain text

  readSettings(std::span<const SettingKey<Probe>>(kRows), p);
  EXPECT_EQ(p.fromApp, 2);  // index 0: no [s0], so [s]
}

}  // namespace
