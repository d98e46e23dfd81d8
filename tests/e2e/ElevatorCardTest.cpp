// cmdcodes 31 to 34 as a host runs them: tavok-host in a folder of its own
// with the library, the card-reader double beside it as libMasterRD.so (so
// the reader's library is found in the host program's folder) and a
// config.ini holding the sector key. The double keeps its reader and card in
// a state file, which the test writes before a run and reads afterwards:
// the blocks of the card and every call the library made, in order.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SiteFixture.h"
#include "support/MasterRdDouble.h"

namespace {

using site::buildDir;

namespace fs = std::filesystem;

// Issues and cancels floor permissions on a simulated card, then compares the result lines, the
// bytes left in the blocks and the order of the reader calls. Each test builds an IcSite, feeds
// command lines to a fresh host process and reads the state file back. The open reader ends with
// that process while the card lives on in the file, so a second run on one site starts with 31
// again. The expected layout is sixteen blocks from the start block on, with sector trailers
// skipped: directory, header, then fourteen floor bitmaps. The helpers build the expected header
// without calling the library.
const std::string kKeyHex = "a0a1a2a3a4a5";
// Key A, four access bytes and key B, sixteen bytes in all. Blocks 35 and 39, the last of their
// groups of four, must hold exactly this after a first write.
const std::string kKeyed = "a0a1a2a3a4a5ff078069a0a1a2a3a4a5";  // a personalised trailer
const std::string kBlankCard = "port 1\ncard 01020304\n";
// The card bytes 01 02 03 04 read with the first byte lowest. As a checksum seed it is cut to its
// low 16 bits, 0x0201.
const uint32_t kSerial = 0x04030201;

// In C++20 a u8 literal has type char8_t and cannot be joined to a std::string, so the same bytes
// are viewed as char.
std::string utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }
const std::string kCardFull =
    "FAILED-NONE-Failed to read/write card(" + utf8(u8"卡片空间已满！") + ")";
const std::string kWriteFailed =
    "FAILED-NONE-Failed to read/write card(" + utf8(u8"写权限失败！") + ")";

std::string hex(const MrdBlock& b) { return mrdHex(b.data(), b.size()); }

// Takes two digits per byte and stops at sixteen bytes or at the end of the text, so a short text
// leaves the remaining bytes zero. std::stoul throws if a pair does not start with a hex digit.
MrdBlock blockFromHex(const std::string& text) {
  MrdBlock b{};
  for (std::size_t i = 0; i < b.size() && i * 2 + 1 < text.size(); ++i)
    b[i] = uint8_t(std::stoul(text.substr(i * 2, 2), nullptr, 16));
  return b;
}

// The header as the elevator readers expect it, computed here on its own.
struct Header {
  // Both arrays run year, month, day, hour, minute, second; packedDate reads indexes 0 to 2 and
  // packedTime indexes 3 to 5.
  int from[6];
  int until[6];
  // Of flag, headerBlock looks at bit 0 alone, so the example's 3 gives the same byte as 1 would.
  int option6, option7, option8, option9, flag;
};

// Seven bits of years since 2000, four of month, five of day. 2026-01-02 gives 26 << 9 | 1 << 5 |
// 2 = 0x3422. Years outside 2000 to 2127 do not fit the field.
uint16_t packedDate(const int* t) { return uint16_t((t[0] - 2000) << 9 | t[1] << 5 | t[2]); }
// Five bits of hour, six of minute, five of half seconds. 03:04:05 gives 3 << 11 | 4 << 5 | 2 =
// 0x1882; the odd second is lost, so 03:04:04 packs to the same word.
uint16_t packedTime(const int* t) { return uint16_t(t[3] << 11 | t[4] << 5 | t[5] / 2); }

// Fourteen data bytes followed by two check bytes that start from the seed. The check bytes cover
// bytes 0 to 13, so they have to be computed after all of those are set.
MrdBlock headerBlock(const Header& h, uint16_t seed) {
  MrdBlock b{};
  uint16_t words[4] = {packedDate(h.from), packedTime(h.from), packedDate(h.until),
                       packedTime(h.until)};
  for (int i = 0; i < 4; ++i) {
    // Low byte first: the example's start date 0x3422 is stored as 22 34.
    b[i * 2] = uint8_t(words[i] & 0xFF);
    b[i * 2 + 1] = uint8_t(words[i] >> 8);
  }
  b[8] = uint8_t(h.option8);
  b[9] = uint8_t(h.option9);
  // The one option that takes two bytes, low byte first: 258 becomes 02 01. The other three are
  // cut to one byte each.
  b[10] = uint8_t(h.option7 & 0xFF);
  b[11] = uint8_t(h.option7 >> 8);
  b[12] = h.flag & 1 ? 0x04 : 0;
  b[13] = uint8_t(h.option6);
  uint8_t hi = uint8_t(seed >> 8), lo = uint8_t(seed);
  for (int i = 0; i < 14; ++i) {
    // Even positions are added to the high byte, wrapping at 256, and odd positions are XORed into
    // the low byte. With seed 0x1234 and first bytes 22 34, hi goes from 0x12 to 0x34 and lo from
    // 0x34 to 0x00.
    if (i % 2 == 0)
      hi = uint8_t(hi + b[i]);
    else
      lo ^= b[i];
  }
  b[14] = hi;
  b[15] = lo;
  return b;
}

// Must stay in step with the text built by issue(): the same two timestamps, then 7, 258, 9, 10
// and 3 in the same order. Changing one without the other breaks each comparison with headerBlock.
const Header kExampleHeader = {{2026, 1, 2, 3, 4, 5}, {2027, 12, 31, 23, 59, 58}, 7, 258, 9, 10, 3};

// "33|" with the example's dates and options, this card field and floors.
std::string issue(const std::string& cardField, const std::string& floors) {
  return "33|x|y|z|" + cardField + "|2026-01-02 03:04:05|2027-12-31 23:59:58|7|258|9|10|3|" +
         floors;
}

// What one run of the host program left behind; results is the subset of lines that start with OK-
// or FAILED-.
struct HostRun {
  std::vector<std::string> results;  // the result lines, in order
  std::vector<std::string> lines;    // everything printed (results, run-log echo, errors)
  int status = -1;                   // the program's exit status
};

// Owns a temporary folder laid out as an installation, from construction to destruction. setCard
// replaces the whole state file, so it also drops the call log and any blocks recorded there,
// whereas run leaves the file for the double to continue from.
class IcSite {
 public:
  // config: lines of the [card] section of config.ini.
  explicit IcSite(const std::string& cardConfig, bool withReaderLibrary = true) {
    // mkdtemp overwrites the six X characters in place, which is why it is given the string's own
    // writable buffer.
    std::string pattern = (fs::temp_directory_path() / "tavok-ic-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    fs::copy_file(buildDir() + "/host/tavok-host", folder_ + "/tavok-host");
    fs::copy_file(buildDir() + "/libtavok.so", folder_ + "/libtavok.so");
    // Left out on request, so that a test can see what opening the reader answers when its library
    // is absent.
    if (withReaderLibrary)
      fs::copy_file(testsupport::doubleLibraryPath("MasterRD"), folder_ + "/libMasterRD.so");
    std::ofstream(folder_ + "/config.ini") << "[card]\n" << cardConfig << "\n";
    setCard(kBlankCard);
  }
  ~IcSite() {
    // The error_code overload keeps a failed removal from throwing out of the destructor. Setting
    // TAVOK_KEEP_SITE to any value keeps the folder for inspection.
    std::error_code ignored;
    if (std::getenv("TAVOK_KEEP_SITE") == nullptr) fs::remove_all(folder_, ignored);
  }

  // The double's state before the next run ("port", "card", "block", ...).
  void setCard(const std::string& state) { std::ofstream(stateFile()) << state; }

  // Runs one host process over all the commands, one per line on its standard input. Commands that
  // need an open reader must share a run with the 31 that opens it.
  HostRun run(const std::vector<std::string>& commands) {
    std::ofstream input(folder_ + "/commands.txt");
    for (const std::string& c : commands) input << c << "\n";
    // Flushes the commands to disk before the shell opens the file for reading.
    input.close();
    // Under ASan the leak check at exit can stumble on the dynamic TLS of a
    // sanitized library loaded at run time (the double) and end the program
    // with 1; the sanitizer then leaves __tls_get_addr alone. Leaks are still
    // reported.
    std::string command = "cd '" + folder_ + "' && MASTERRD_DOUBLE_STATE='" + stateFile() +
                          "' ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
                          "intercept_tls_get_addr=0\" ./tavok-host < commands.txt 2>&1";
    HostRun run;
    const site::CommandRun done = site::runCommand(command);
    const std::string& output = done.output;
    run.status = done.status;
    EXPECT_EQ(run.status, 0) << "tavok-host did not end cleanly (a sanitizer report?)";
    std::istringstream lines(output);
    for (std::string l; std::getline(lines, l);) {
      run.lines.push_back(l);
      // Standard error is merged into the output, so result lines are picked out by their prefix;
      // the other lines remain available in lines, for instance to look for log text.
      if (l.rfind("OK-", 0) == 0 || l.rfind("FAILED-", 0) == 0) run.results.push_back(l);
    }
    return run;
  }

  // Every call into the reader's library so far, "name args = result".
  std::vector<std::string> calls() const { return stateLines("log "); }
  // Looks the number up in the state file's block lines. A missing number fails the test but does
  // not stop it, and the caller then gets a block of zeros.
  MrdBlock block(int number) const {
    for (const std::string& l : stateLines("block ")) {
      std::istringstream in(l);
      int n = -1;
      std::string bytes;
      in >> n >> bytes;
      if (n == number) return blockFromHex(bytes);
    }
    ADD_FAILURE() << "no block " << number;
    return {};
  }
  // Reads blocks 0 to 63 for a before-and-after comparison of the card. The state file must list
  // them all, so a run has to come first when the state was set from kBlankCard, which has no
  // block lines.
  std::vector<MrdBlock> blocks() const {
    std::vector<MrdBlock> all;
    for (int b = 0; b < 64; ++b) all.push_back(block(b));
    return all;
  }

 private:
  std::string stateFile() const { return folder_ + "/card.txt"; }
  // Returns the matching lines in file order with the prefix cut off, which is what keeps the call
  // log in sequence.
  std::vector<std::string> stateLines(const std::string& prefix) const {
    std::vector<std::string> lines;
    std::ifstream in(stateFile());
    for (std::string l; std::getline(in, l);)
      if (l.rfind(prefix, 0) == 0) lines.push_back(l.substr(prefix.size()));
    return lines;
  }
  std::string folder_;
};

const std::string kKeyConfig = "sector-key=A0A1A2A3A4A5";

// Failed writes are included too, because the filter looks at the call's name and not at its
// result.
std::vector<std::string> writes(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const std::string& c : calls)
    if (c.rfind("rf_M1_write", 0) == 0) out.push_back(c);
  return out;
}

// Drops the first count calls, usually those of an earlier run and of the 31 that opened the
// reader. The count is capped at the size, so a log that is too short gives an empty list instead
// of an iterator past the end.
std::vector<std::string> after(const std::vector<std::string>& calls, std::size_t count) {
  return std::vector<std::string>(calls.begin() + std::ptrdiff_t(std::min(count, calls.size())),
                                  calls.end());
}

TEST(ElevatorCard, ExampleCardByteForByteWithTheDirectoryWrittenLast) {
  IcSite site(kKeyConfig);
  // 4660 is 0x1234, the seed expected in block 33. Unit numbers are divided by 256 to get the keys
  // 1, 2 and 3, which appear in the directory from byte 2 on.
  HostRun run = site.run({"31|0", issue("4660", "256:1#2#9;512:3;768:0#-1#129#128")});
  EXPECT_EQ(run.results, (std::vector<std::string>{"OK-NONE-Success", "OK-NONE-Success"}));

  EXPECT_EQ(hex(site.block(32)), "01000102030000000000000000000000");
  EXPECT_EQ(site.block(33), headerBlock(kExampleHeader, 0x1234));
  // Floor n sets bit (n - 1) % 8 of byte (n - 1) / 8: floors 1 and 2 give 0x03 in byte 0, floor 9
  // gives 0x01 in byte 1.
  EXPECT_EQ(hex(site.block(34)), "03010000000000000000000000000000");  // floors 1, 2, 9
  EXPECT_EQ(hex(site.block(36)), "04000000000000000000000000000000");  // floor 3
  // Floors 0, -1 and 129 set nothing; floor 128 is bit 7 of byte 15.
  EXPECT_EQ(hex(site.block(37)), "00000000000000000000000000000080");
  EXPECT_EQ(hex(site.block(35)), kKeyed);
  EXPECT_EQ(hex(site.block(39)), kKeyed);
  // Three units take blocks 34, 36 and 37, so the next slot stays as it was.
  EXPECT_EQ(hex(site.block(38)), "00000000000000000000000000000000");

  std::vector<std::string> calls = site.calls();
  std::vector<std::string> written = writes(calls);
  ASSERT_FALSE(written.empty());
  // Writing the directory last means that an interrupted issue leaves the previous directory in
  // force.
  EXPECT_EQ(written.back(), "rf_M1_write 0 32 01000102030000000000000000000000 = 0");
  // The last argument tells the outcomes apart: 30 after success, 100 after a failure.
  EXPECT_EQ(calls.back(), "rf_beep 0 30 = 0");
  for (const std::string& l : run.lines) {
    EXPECT_EQ(l.find("A0A1A2A3A4A5"), std::string::npos) << "the sector key is never printed";
    EXPECT_EQ(l.find("a0a1a2a3a4a5"), std::string::npos) << "the sector key is never printed";
  }
  std::vector<std::string> blocks;
  // The block number starts at offset 14, after "rf_M1_write 0 ". Two characters suffice because
  // the blocks written here are 32 to 39.
  for (const std::string& w : written) blocks.push_back(w.substr(14, 2));
  // Header, bitmaps (each sector personalised at its first write), directory.
  EXPECT_EQ(blocks, (std::vector<std::string>{"35", "33", "34", "39", "36", "37", "32"}));
}

// The seed is 16 bits wide, so larger numbers keep their low half: 65537 is 0x10001 and gives
// 0x0001. An empty field or 0 falls back to the serial, 0x0201.
TEST(ElevatorCard, ChecksumSeedIsTheHostsNumberOrElseTheCardsSerial) {
  const struct {
    const char* cardField;
    uint16_t seed;
  } cases[] = {
      {"4660", 0x1234},      {"", uint16_t(kSerial)},          {"0", uint16_t(kSerial)},
      {"001,00005", 0x0005}, {"12345678901234567890", 0xFFFF},  // 20 digits saturate at 32 bits
      {"65537", 0x0001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cardField);
    IcSite site(kKeyConfig);
    HostRun run = site.run({"31|0", issue(c.cardField, "256:1")});
    EXPECT_EQ(run.results, (std::vector<std::string>{"OK-NONE-Success", "OK-NONE-Success"}));
    EXPECT_EQ(site.block(33), headerBlock(kExampleHeader, c.seed));
  }
}

// The start block comes from config.ini, so each case gets a site of its own. Sixteen slots must
// fit without the directory or header falling on a trailer.
TEST(ElevatorCard, BadFieldsAndStartBlocksAreRefusedBeforeAnyReaderCall) {
  const struct {
    std::string startBlock;
    std::string command;
    std::string result;
  } cases[] = {
      {"32", issue("110105194912310021", "256:1"), "FAILED-NONE-Bad parameter"},
      {"32", issue("12A", "256:1"), "FAILED-NONE-Bad parameter"},
      {"32", issue(utf8(u8"卡"), "256:1"), "FAILED-NONE-Bad parameter"},
      {"32", "33|x|y|z|1|2026-01-02|2027-01-02|1|1|1|1|1", "FAILED-INVALID PARAMETERS"},
      {"0", issue("1", "256:1"), "FAILED-NONE-Bad parameter"},  // the manufacturer block
      {"-4", issue("1", "256:1"), "FAILED-NONE-Bad parameter"},
      {"34", issue("1", "256:1"), "FAILED-NONE-Bad parameter"},  // directory before a trailer
      {"35", issue("1", "256:1"), "FAILED-NONE-Bad parameter"},  // directory on a trailer
      {"35", "34", "FAILED-NONE-Bad parameter"},
      {"108", issue("1", "256:1"), "FAILED-NONE-Bad parameter"},  // the last slot is block 128
      {"108", "34", "FAILED-NONE-Bad parameter"},
      {"32", issue("1", "256:1"), "OK-NONE-Success"},
      {"33", issue("1", "256:1"), "OK-NONE-Success"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.startBlock + " " + c.command);
    IcSite site(kKeyConfig + "\nstart-floor-block=" + c.startBlock);
    HostRun run = site.run({"31|0", c.command});
    EXPECT_EQ(run.results, (std::vector<std::string>{"OK-NONE-Success", c.result}));
    std::vector<std::string> byTheCommand = after(site.calls(), 3);  // close, open, beep of 31
    // A refused command must add nothing to the log, while an accepted one must add something; the
    // two sides are compared so that one line checks both.
    EXPECT_EQ(byTheCommand.empty(), c.result != "OK-NONE-Success");
    bool startBlockLogged = false;
    // The space after the number keeps a block such as 3 from matching 34.
    for (const std::string& l : run.lines)
      startBlockLogged |= l.find("start-floor-block " + c.startBlock + " ") != std::string::npos;
    EXPECT_EQ(startBlockLogged, c.startBlock != "32" && c.startBlock != "33");
  }
}

// Directory in 33, header in 34, then trailer 35 is stepped over and the bitmaps land in 36 and
// 37.
TEST(ElevatorCard, StartBlock33PlacesTheSlotsPastTheTrailers) {
  IcSite site(kKeyConfig + "\nstart-floor-block=33");
  HostRun run = site.run({"31|0", issue("1", "256:1;512:2")});
  EXPECT_EQ(run.results, (std::vector<std::string>{"OK-NONE-Success", "OK-NONE-Success"}));
  EXPECT_EQ(hex(site.block(33)), "01000102000000000000000000000000");
  EXPECT_EQ(hex(site.block(36)), "01000000000000000000000000000000");
  EXPECT_EQ(hex(site.block(37)), "02000000000000000000000000000000");
  EXPECT_EQ(hex(site.block(35)), kKeyed);
}

// Fifteen distinct unit keys do not fit the fourteen slots: nothing is
// written. Fourteen keys and the units below 256 (key 0) do.
TEST(ElevatorCard, FloorsThatDoNotFitLeaveTheCardUntouched) {
  std::string fourteen;
  // Builds "256:1;512:2;" and so on up to "3584:14;", so key n allows floor n. Adding 3840, which
  // is 15 * 256, makes the fifteenth key.
  for (int key = 1; key <= 14; ++key)
    fourteen += std::to_string(key * 256) + ":" + std::to_string(key) + ";";
  const struct {
    std::string floors;
    std::string result;
  } cases[] = {
      {fourteen + "3840:1", kCardFull},
      {fourteen + "5:1;7:2", "OK-NONE-Success"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.floors);
    IcSite site(kKeyConfig);
    // This first run makes the double record the card's blocks, so that there is something to
    // compare with afterwards.
    site.run({"31|0"});
    const std::vector<MrdBlock> before = site.blocks();
    const std::size_t callsBefore = site.calls().size();
    HostRun run = site.run({"31|0", issue("1", c.floors)});
    EXPECT_EQ(run.results, (std::vector<std::string>{"OK-NONE-Success", c.result}));
    std::vector<std::string> byTheCommand = after(site.calls(), callsBefore + 3);
    if (c.result == kCardFull) {
      EXPECT_EQ(site.blocks(), before);
      // The port is opened and the failure beep sounds, but the card is neither searched for nor
      // written, since the floors are found not to fit first.
      EXPECT_EQ(byTheCommand,
                (std::vector<std::string>{"rf_ClosePort = 0", "rf_init_com 1 115200 = 0",
                                          "rf_beep 0 100 = 0"}));
    } else {
      EXPECT_EQ(hex(site.block(32)), "01000102030405060708090a0b0c0d0e");
      // Counted from the directory as slot 0 and without trailers, slot 15 is block 52. Floor 14
      // is bit 5 of byte 1, hence 0x20.
      EXPECT_EQ(hex(site.block(52)), "00200000000000000000000000000000");  // slot 15: floor 14
    }
  }
}

TEST(ElevatorCard, FailedBitmapWriteLeavesTheOldDirectory) {
  IcSite site(kKeyConfig);
  const std::string oldDirectory = "01000500000000000000000000000000";
  // A card written before: keyed sectors 8 and 9, an old directory.
  site.setCard(kBlankCard + "block 35 " + kKeyed + "\nblock 39 " + kKeyed + "\nblock 32 " +
               oldDirectory + "\nfail-write 4\n");  // header, bitmap, bitmap, *bitmap*
  HostRun run = site.run({"31|0", issue("1", "256:1;512:2;768:3")});
  EXPECT_EQ(run.results, (std::vector<std::string>{"OK-NONE-Success", kWriteFailed}));
  // The header and two bitmaps are already new at this point, but the directory write was not
  // reached.
  EXPECT_EQ(hex(site.block(32)), oldDirectory);
  EXPECT_EQ(site.block(33), headerBlock(kExampleHeader, 1));
  EXPECT_EQ(hex(site.block(34)), "01000000000000000000000000000000");
  EXPECT_EQ(hex(site.block(36)), "02000000000000000000000000000000");
  EXPECT_EQ(hex(site.block(37)), "00000000000000000000000000000000");
  std::vector<std::string> written = writes(site.calls());
  ASSERT_EQ(written.size(), 4u);
  EXPECT_EQ(written.back().substr(0, 16), "rf_M1_write 0 37");
  EXPECT_EQ(site.calls().back(), "rf_beep 0 100 = 0");
}

TEST(ElevatorCard, CancelWritesAValidityEndingNowAndAnEmptyDirectory) {
  IcSite site(kKeyConfig);
  site.run({"31|0", issue("1", "256:1;512:2")});
  const std::size_t callsBefore = site.calls().size();
  // The host takes its own clock reading somewhere between these two moments, so they bracket the
  // time it can have written.
  std::time_t start = std::time(nullptr);
  HostRun run = site.run({"31|0", "34"});
  std::time_t end = std::time(nullptr);
  EXPECT_EQ(run.results, (std::vector<std::string>{"OK-NONE-Success", "OK-NONE-Success"}));

  EXPECT_EQ(hex(site.block(32)), "01000000000000000000000000000000");
  EXPECT_EQ(hex(site.block(34)), "01000000000000000000000000000000");  // old bitmaps stay
  EXPECT_EQ(hex(site.block(36)), "02000000000000000000000000000000");
  MrdBlock header = site.block(33);
  bool matched = false;
  // Tries each second of the bracket, with the start and end of validity equal. The seed is the
  // serial and not the 1 used for issuing, as command 34 carries no card number.
  for (std::time_t t = start; t <= end && !matched; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    int now[6] = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour,        local.tm_min,     local.tm_sec};
    Header h = {{}, {}, 0, 0, 0, 0, 0};
    std::copy(now, now + 6, h.from);
    std::copy(now, now + 6, h.until);
    matched = header == headerBlock(h, uint16_t(kSerial));
  }
  EXPECT_TRUE(matched) << hex(header);
  // The port is opened twice: once to find the card, once to write it.
  int opens = 0;
  for (const std::string& c : after(site.calls(), callsBefore + 3))
    opens += c == "rf_init_com 1 115200 = 0";
  EXPECT_EQ(opens, 2);
}

// 31|16 fails without any rf_init_com, as the expected list shows. 31|0 tries ports 1, 2 and 3
// before 4 answers, and the following 33 goes straight to port 4.
TEST(ElevatorCard, OpeningSearchesThePortsAndLaterCommandsUseTheOneFound) {
  IcSite site(kKeyConfig);
  site.setCard("port 4\ncard 01020304\n");
  HostRun run = site.run({"31|16", "31|0", issue("1", "256:1")});
  EXPECT_EQ(run.results, (std::vector<std::string>{"FAILED-NONE-Failed to open device",
                                                   "OK-NONE-Success", "OK-NONE-Success"}));
  std::vector<std::string> inits;
  for (const std::string& c : site.calls())
    if (c.rfind("rf_init_com", 0) == 0) inits.push_back(c);
  EXPECT_EQ(inits,
            (std::vector<std::string>{"rf_init_com 1 115200 = 1", "rf_init_com 2 115200 = 1",
                                      "rf_init_com 3 115200 = 1", "rf_init_com 4 115200 = 0",
                                      "rf_init_com 4 115200 = 0"}));  // the last by command 33
}

// The text in what also selects the checks at the end: "no card" has its own, a name containing
// "stop" expects a closed reader, and the others expect no calls at all. Renaming a case can
// therefore change what it verifies.
TEST(ElevatorCard, Lifecycle) {
  const std::string valid = issue("1", "256:1");
  const struct {
    const char* what;
    std::string config;
    bool withLibrary;
    std::string card;
    std::vector<std::string> commands;
    std::vector<std::string> results;
  } cases[] = {
      {"33 and 34 before 31",
       kKeyConfig,
       true,
       kBlankCard,
       {valid, "34"},
       {"FAILED-NONE-Failed to open device", "FAILED-NONE-Failed to open device"}},
      {"no reader library",
       kKeyConfig,
       false,
       kBlankCard,
       {"31|0", valid},
       {"FAILED-NONE-Failed to load ic library", "FAILED-NONE-Failed to open device"}},
      {"no sector key", "", true, kBlankCard, {"31|0"}, {"FAILED-NONE-Failed to load ic library"}},
      {"no card",
       kKeyConfig,
       true,
       "port 1\ncard none\n",
       {"31|0", valid, "34", issue("0", "1:1")},
       // The host's number is not compared with a card: the write fails.
       {"OK-NONE-Success", kWriteFailed, "FAILED-NONE-Failed to find card",
        "FAILED-NONE-Failed to find card"}},
      {"32, then stops",
       kKeyConfig,
       true,
       kBlankCard,
       {"31|0", "32", "1", "1", valid},
       {"OK-NONE-Success", "OK-NONE-Success", "OK-NONE-Success", "OK-NONE-Success",
        "FAILED-NONE-Failed to open device"}},
      {"a stop closes the reader",
       kKeyConfig,
       true,
       kBlankCard,
       {"31|0", "1", valid, "32"},
       {"OK-NONE-Success", "OK-NONE-Success", "FAILED-NONE-Failed to open device",
        "OK-NONE-Success"}},
      {"32 alone",
       kKeyConfig,
       true,
       kBlankCard,
       {"32", "32"},
       {"OK-NONE-Success", "OK-NONE-Success"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IcSite site(c.config, c.withLibrary);
    site.setCard(c.card);
    HostRun run = site.run(c.commands);
    EXPECT_EQ(run.results, c.results);
    std::vector<std::string> calls = site.calls();
    if (std::string(c.what) == "no card") {
      EXPECT_EQ(calls.back(), "rf_beep 0 100 = 0");
      // The write failure is reported before any rf_M1_write is reached.
      EXPECT_TRUE(writes(calls).empty());
    } else if (std::string(c.what).find("stop") != std::string::npos) {
      // The reader is closed and unloaded; nothing is called after that.
      ASSERT_GE(calls.size(), 3u);
      // The log must end with the success beep of 31 and two rf_ClosePort calls, whatever commands
      // follow the closing one. The size check above keeps these unsigned indexes from wrapping.
      EXPECT_EQ(calls[calls.size() - 1], "rf_ClosePort = 0");
      EXPECT_EQ(calls[calls.size() - 2], "rf_ClosePort = 0");
      EXPECT_EQ(calls[calls.size() - 3], "rf_beep 0 30 = 0");
    } else {
      EXPECT_TRUE(calls.empty());
    }
  }
}

}  // namespace
