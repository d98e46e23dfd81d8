// The IC-card reader driver against the card-model double: personalisation
// of a blank card byte for byte, refused writes, the port search, beeps and
// serials, and the library's lifecycle (nothing is called once unloaded).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "support/MasterRdDouble.h"
#include "support/TempFolder.h"
#include "utility/config/Config.h"
#include "utility/config/ConfigDescramble.h"
#include "utility/devices/IcCardReader.h"
#include "utility/text/PathHelpers.h"

using namespace tavok;

namespace {

const std::string kKeyText = "A0A1A2A3A4A5";
// The same key as above in lower case, the form in which the double logs bytes.
const std::string kKeyHex = "a0a1a2a3a4a5";
const std::array<uint8_t, 4> kSerial = {0x01, 0x02, 0x03, 0x04};

// The bytes count up from first, so blockOf(0x10) holds 0x10 to 0x1f. Different start values keep
// the blocks of a test apart.
MrdBlock blockOf(uint8_t first) {
  MrdBlock b{};
  for (int i = 0; i < 16; ++i) b[i] = uint8_t(first + i);
  return b;
}

// Builds an entry as the double logs it: line("rf_beep 0 30") gives "rf_beep 0 30 = 0".
std::string line(const std::string& call, int result = 0) {
  return call + " = " + std::to_string(result);
}

// The three calls that select the card with this serial.
std::vector<std::string> selectCalls() {
  return {line("rf_request 0 82"), line("rf_anticoll 0 4"), line("rf_select 0 4 01020304")};
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

class IcCardReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(double_.load()) << dlerror();
    double_.reset();
    double_.placeBlankCard(kSerial);
    previousFolder_ = platform::currentFolder();
    ASSERT_TRUE(platform::setCurrentFolder(host_.path()));
    setProgramFolder(ProgramFolder(host_.path()));
    writeHostConfig("ic-library=" + testsupport::doubleLibraryPath("MasterRD") +
                    "\nsector-key=" + kKeyText);
    reader().unload();
  }
  void TearDown() override {
    reader().unload();
    setProgramFolder(ProgramFolder::ofHostProgram());
    platform::setCurrentFolder(previousFolder_);
  }

  // The [card] section of the host program folder's config.ini.
  void writeHostConfig(const std::string& cardKeys) {
    // The file is written anew, so keys from an earlier call do not carry over.
    TempFolder::write(host_.file("config.ini"), "[card]\n" + cardKeys + "\n");
  }
  static IcCardReader& reader() { return IcCardReader::instance(); }
  void openOnCom1() {
    ASSERT_TRUE(reader().load());
    ASSERT_EQ(reader().open(1), 0);
    // Clearing the log drops the calls made by open, so the expected lists begin with the
    // operation under test.
    double_.clearLog();
  }

  MasterRdDouble double_;
  TempFolder host_;
  std::string previousFolder_;
  // The lock is taken when the fixture is built and held until it is destroyed, so it covers
  // SetUp, the test and TearDown. The reader's methods are called with it held.
  std::unique_lock<std::mutex> lock_ = reader().lock();
};

TEST_F(IcCardReaderTest, BlankCardGetsTheSectorKeyOnItsFirstWriteAndIsKeyedAfterwards) {
  openOnCom1();
  const MrdBlock data = blockOf(0x10);
  // Block 33 belongs to the four-block sector 8, which spans blocks 32 to 35. Authentication names
  // its first block, 32, and the keys are in its trailer, 35.
  ASSERT_EQ(reader().writeBlock(33, data.data()), 0);

  std::vector<std::string> expected = selectCalls();
  // The sector key is tried first and refused, as a blank card still has the factory key. That
  // costs one more selection before the second try, and the whole first write takes 11 calls.
  expected.push_back(line("rf_M1_authentication2 0 96 32 " + kKeyHex, 1));
  append(expected, selectCalls());  // the failed authentication deselected the card
  expected.push_back(line("rf_M1_authentication2 0 96 32 ffffffffffff"));
  expected.push_back(line("rf_M1_read 0 35"));
  // The trailer is key A, four access bytes and key B: 6 + 4 + 6 = 16 bytes. It is written before
  // the data block, and the data write follows without another authentication.
  expected.push_back(line("rf_M1_write 0 35 " + kKeyHex + "ff078069" + kKeyHex));
  expected.push_back(line("rf_M1_write 0 33 " + mrdHex(data.data(), 16)));
  EXPECT_EQ(double_.log(), expected);
  const MrdBlock trailer = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xFF, 0x07,
                            0x80, 0x69, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  EXPECT_EQ(double_.block(35), trailer);
  EXPECT_EQ(double_.block(33), data);

  // The sector now answers to the key at once.
  double_.clearLog();
  // Another block of the same sector needs five calls: three to select, one authentication that
  // succeeds at once and one write. The trailer is not touched again.
  const MrdBlock second = blockOf(0x40);
  ASSERT_EQ(reader().writeBlock(34, second.data()), 0);
  expected = selectCalls();
  expected.push_back(line("rf_M1_authentication2 0 96 32 " + kKeyHex));
  expected.push_back(line("rf_M1_write 0 34 " + mrdHex(second.data(), 16)));
  EXPECT_EQ(double_.log(), expected);
  EXPECT_EQ(double_.block(34), second);
  EXPECT_EQ(double_.block(35), trailer);
}

// The mode comes from the current folder's config.ini, not the host
// program's.
TEST_F(IcCardReaderTest, ModeFromTheCurrentFolderChoosesKeyBForBothAuthentications) {
  // The two files disagree on purpose: a 96 in the log would mean that the mode was read from the
  // host's folder.
  TempFolder::write(host_.file("config.ini"),
                    "[card]\nic-library=" + testsupport::doubleLibraryPath("MasterRD") +
                        "\nsector-key=" + kKeyText + "\n[730K]\nmode=96\n");
  std::filesystem::create_directory(host_.file("current"));
  TempFolder::write(host_.file("current/config.ini"), "[730K]\nmode=97\n");
  ASSERT_TRUE(platform::setCurrentFolder(host_.file("current")));
  openOnCom1();
  const MrdBlock data = blockOf(0x20);
  // Block 8 is itself the first block of its sector, so it is also the number used for
  // authentication.
  ASSERT_EQ(reader().writeBlock(8, data.data()), 0);
  std::vector<std::string> authentications;
  for (const std::string& l : double_.log())
    if (l.rfind("rf_M1_authentication2", 0) == 0) authentications.push_back(l);
  EXPECT_EQ(authentications,
            (std::vector<std::string>{line("rf_M1_authentication2 0 97 8 " + kKeyHex, 1),
                                      line("rf_M1_authentication2 0 97 8 ffffffffffff")}));
  EXPECT_EQ(double_.block(8), data);
}

TEST_F(IcCardReaderTest, RefusedWritesChangeNoBlock) {
  struct Case {
    const char* what;
    std::function<void(MasterRdDouble&)> arrange;
    int block;
    // False means that the block number is turned down before the library is called at all.
    bool anyCall;
  };
  // These keys differ from both the sector key and the factory key, so neither authentication can
  // succeed. They are set for sector 8, where block 33 lies.
  const std::array<uint8_t, 6> foreignA = {1, 2, 3, 4, 5, 6};
  const std::array<uint8_t, 6> foreignB = {7, 8, 9, 10, 11, 12};
  const Case cases[] = {
      {"neither the sector key nor the factory key",
       [&](MasterRdDouble& d) { d.setSectorKeys(8, foreignA, foreignB); }, 33, true},
      {"no card on the reader", [](MasterRdDouble& d) { d.removeCard(); }, 33, true},
      {"block 128 lies in a 16-block sector", [](MasterRdDouble&) {}, 128, false},
      {"block 255", [](MasterRdDouble&) {}, 255, false},
      {"a negative block", [](MasterRdDouble&) {}, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The arrange steps change or remove the card, so each case starts again from a blank one.
    double_.placeBlankCard(kSerial);
    c.arrange(double_);
    openOnCom1();
    // The snapshot is taken after arrange, so it already holds the foreign keys and shows only
    // what writeBlock changes.
    const std::vector<MrdBlock> before = double_.blocks();
    const MrdBlock data = blockOf(0x30);
    EXPECT_EQ(reader().writeBlock(c.block, data.data()), -1);
    EXPECT_EQ(double_.blocks(), before);
    std::vector<std::string> log = double_.log();
    EXPECT_EQ(!log.empty(), c.anyCall);
    // Unchanged blocks alone could also come from a write that the card refused. The log shows
    // that none was tried.
    for (const std::string& l : log) EXPECT_EQ(l.rfind("rf_M1_write", 0), std::string::npos) << l;
  }
  double_.removeCard();
  EXPECT_EQ(reader().cardSerial(), 0u);
}

TEST_F(IcCardReaderTest, PortSearchBeepsAndSerial) {
  ASSERT_TRUE(reader().load());
  double_.setReaderPort(4);
  double_.clearLog();
  // Port 0 means a search from COM1 upwards. The port is closed before each try, and the search
  // ends at the first that answers, here the fourth.
  EXPECT_EQ(reader().open(0), 0);
  EXPECT_EQ(reader().port(), 4);
  EXPECT_EQ(double_.log(),
            (std::vector<std::string>{line("rf_ClosePort"), line("rf_init_com 1 115200", 1),
                                      line("rf_ClosePort"), line("rf_init_com 2 115200", 1),
                                      line("rf_ClosePort"), line("rf_init_com 3 115200", 1),
                                      line("rf_ClosePort"), line("rf_init_com 4 115200")}));

  // The cases run in order on one reader: the beeps and serials need the port that open(4) has
  // opened, and the last case closes it.
  struct Case {
    std::function<int()> act;
    int result;
    std::vector<std::string> calls;
  };
  // Port 16 is refused after the close, without a try to open it, while a failed open of port 3
  // closes the port once more. Beep lengths are divided by ten: 300 gives 30, 5 gives 0 and 1000
  // gives 100. The serial bytes 01 02 03 04 are read with the lowest first, which makes
  // 0x04030201.
  const Case cases[] = {
      {[] { return reader().open(16); }, -1, {line("rf_ClosePort")}},
      {[] { return reader().open(3); },
       -1,
       {line("rf_ClosePort"), line("rf_init_com 3 115200", 1), line("rf_ClosePort")}},
      {[] { return reader().open(4); }, 0, {line("rf_ClosePort"), line("rf_init_com 4 115200")}},
      {[] { return reader().beep(300), 0; }, 0, {line("rf_beep 0 30")}},
      {[] { return reader().beep(5), 0; }, 0, {line("rf_beep 0 0")}},
      {[] { return reader().beep(1000), 0; }, 0, {line("rf_beep 0 100")}},
      {[] { return int(reader().cardSerial() == 0x04030201u); }, 1, selectCalls()},
      {[] {
         uint32_t serial = 0;
         // Status and value are folded into one number, so that the case fits the same table as
         // the others.
         return reader().readSerial(&serial) == 0 && serial == 0x04030201u ? 1 : 0;
       },
       1, selectCalls()},
      {[] { return reader().close(); }, 0, {line("rf_ClosePort")}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    double_.clearLog();
    EXPECT_EQ(cases[i].act(), cases[i].result);
    EXPECT_EQ(double_.log(), cases[i].calls);
  }
  EXPECT_EQ(reader().port(), 4);  // a failed open and a close keep the recorded port
}

TEST_F(IcCardReaderTest, NothingIsCalledOnceUnloaded) {
  openOnCom1();
  reader().unload();
  // unload closes the port itself before it lets go of the library.
  EXPECT_EQ(double_.log(), std::vector<std::string>{line("rf_ClosePort")});
  EXPECT_FALSE(reader().loaded());
  double_.clearLog();
  // With no library, the calls that need the card report -1 or a serial of 0, while close and a
  // second unload have nothing to do and return 0. The empty log at the end proves that none of
  // them reached the library.
  const MrdBlock data = blockOf(0);
  EXPECT_EQ(reader().close(), 0);
  reader().beep(300);
  EXPECT_EQ(reader().open(1), -1);
  EXPECT_EQ(reader().open(0), -1);
  EXPECT_EQ(reader().cardSerial(), 0u);
  EXPECT_EQ(reader().readSerial(nullptr), -1);
  EXPECT_EQ(reader().writeBlock(33, data.data()), -1);
  EXPECT_EQ(reader().unload(), 0);
  EXPECT_EQ(reader().close(), 0);
  EXPECT_TRUE(double_.log().empty());
}

TEST_F(IcCardReaderTest, LoadFailsWithoutLibraryEntryPointOrWellFormedKey) {
  const std::string library = "ic-library=" + testsupport::doubleLibraryPath("MasterRD") + "\n";
  const std::string noSelect =
      "ic-library=" + testsupport::doubleLibraryPath("MasterRDNoSelect") + "\n";
  // A key must be exactly twelve hexadecimal digits. The last two malformed keys do have twelve
  // characters, so the length alone would not turn them down, and a number parser could accept the
  // sign. Without ic-library the default name is looked up in the host folder, which has no such
  // file here.
  const struct {
    const char* what;
    std::string cardKeys;
  } cases[] = {
      {"no key", library},
      {"empty key", library + "sector-key="},
      {"ten digits", library + "sector-key=A0A1A2A3A4"},
      {"fourteen digits", library + "sector-key=A0A1A2A3A4A5A6"},
      {"not hexadecimal", library + "sector-key=A0A1A2A3A4AG"},
      {"a sign", library + "sector-key=-0A1A2A3A4A5"},
      {"no such library", "ic-library=/nonexistent/libMasterRD.so\nsector-key=" + kKeyText},
      {"no such library beside the host", "sector-key=" + kKeyText},
      {"a library without rf_select", noSelect + "sector-key=" + kKeyText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeHostConfig(c.cardKeys);
    EXPECT_FALSE(reader().load());
    EXPECT_FALSE(reader().loaded());
    // After a failed load the reader has to behave as if unloaded, so these calls must not reach
    // the double.
    EXPECT_EQ(reader().open(1), -1);
    reader().beep(300);
    EXPECT_EQ(reader().cardSerial(), 0u);
  }
  EXPECT_TRUE(double_.log().empty());
}

TEST_F(IcCardReaderTest, ScrambledKeyTakesThePlaceOfThePlainOne) {
  // The scrambling of the config layer, with its default values.
  const DescrambleKey k;
  std::string scrambled;
  for (std::size_t i = 0; i < kKeyText.size(); ++i) {
    // The sum is cut to one byte and written as two digits, so the twelve characters of the key
    // become 24. The position i enters the sum, so equal characters can come out differently.
    uint8_t s = uint8_t(uint8_t(~kKeyText[i]) + (i + k.offset) * k.factor + k.constant);
    scrambled += mrdHex(&s, 1);
  }
  // Checking the round trip first separates a wrong scrambling here from a reader that picks the
  // wrong key.
  ASSERT_EQ(descrambleConfigValue(scrambled), kKeyText);
  // The plain key equals the factory key, so if it were used the first authentication would show
  // ffffffffffff.
  writeHostConfig("ic-library=" + testsupport::doubleLibraryPath("MasterRD") +
                  "\nsector-key=FFFFFFFFFFFF\nsector-key-crypt=" + scrambled);
  openOnCom1();
  const MrdBlock data = blockOf(1);
  ASSERT_EQ(reader().writeBlock(4, data.data()), 0);
  // Entries 0 to 2 are the selection, so entry 3 is the first authentication.
  EXPECT_EQ(double_.log()[3], line("rf_M1_authentication2 0 96 4 " + kKeyHex, 1));
  // Block 7 is the trailer of the sector with block 4, and byte 10 is where key B starts, so the
  // sector now carries the unscrambled key.
  EXPECT_EQ(double_.block(7)[10], 0xA0);
}

TEST_F(IcCardReaderTest, DefaultNameLoadsFromTheHostFolderAndALoadReplacesTheOldHandle) {
  // The copy is a file of its own, so it is mapped separately from the library that double_ keeps
  // loaded, and the last check is not misled by that one.
  const std::string copy = host_.file("libMasterRD.so");
  std::filesystem::copy_file(testsupport::doubleLibraryPath("MasterRD"), copy);
  writeHostConfig("sector-key=" + kKeyText);
  ASSERT_TRUE(reader().load());
  EXPECT_EQ(reader().open(1), 0);  // the copy's own reader answers on COM1
  // dlopen counts its handles. If the second load kept the first one, a single unload would leave
  // the copy mapped, and the RTLD_NOLOAD query would return a handle instead of null.
  ASSERT_TRUE(reader().load());
  reader().unload();
  // One unload after two loads leaves the library unmapped.
  EXPECT_EQ(dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

}  // namespace
