// The local ID-card reader driver against the reader double (libsdtapi.so)
// and the photo decoder double (libWltRS.so), both named by absolute paths
// in the module folder's config.ini: the port search as one table, card
// reads with their attempt counts, open-in-call mode, the file rules and
// the failures that end in the 5-s wait.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "doubles/WltRS/KnownBitmap.h"
#include "doubles/sdtapi/SdtapiDouble.h"
#include "platform/Paths.h"
#include "support/BuildDir.h"
#include "support/IdFrameBuilder.h"
#include "support/TempFolder.h"
#include "utility/config/Config.h"
#include "utility/devices/CCardReader_SDT.h"
#include "utility/devices/ReadLocalIdCard.h"
#include "utility/parsing/IdCardParser.h"
#include "utility/text/PathHelpers.h"

using namespace tavok;
namespace fs = std::filesystem;

namespace {

using testsupport::doubleLibraryPath;

// The controls of both doubles, through handles of the test's own, so
// their state survives the driver's dlclose.
struct Doubles {
  // Both handles stay null until load runs. The fixture's TearDown closes whichever of them was
  // opened.
  void* reader = nullptr;
  void* decoder = nullptr;
  SdtDoubleResetFn reset = nullptr;
  SdtDoubleSetPortFn setPort = nullptr;
  SdtDoubleAddDocumentFn addDocument = nullptr;
  SdtDoubleCallLogFn callLog = nullptr;
  SdtDoubleOpenPortsFn openPorts = nullptr;
  void (*wltReset)() = nullptr;
  void (*wltSetResult)(int) = nullptr;
  void (*wltAnyPortKind)(int) = nullptr;
  int (*wltLastPortKind)() = nullptr;
  int (*wltCalls)() = nullptr;

  // The function type is deduced from the pointer passed as out. A library that did not load must
  // not reach dlsym: on Linux a null handle means the default search scope, so a symbol from
  // elsewhere could be found. Both a null library and a missing symbol leave out null.
  template <class Fn>
  static void find(void* library, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(library ? dlsym(library, name) : nullptr);
  }
  bool load() {
    // Opening a file that is already loaded returns the same library with its count raised. The
    // driver, given the same path through config.ini, therefore talks to the very state these
    // pointers control.
    reader = dlopen(doubleLibraryPath("sdtapi").c_str(), RTLD_NOW | RTLD_LOCAL);
    decoder = dlopen(doubleLibraryPath("WltRS").c_str(), RTLD_NOW | RTLD_LOCAL);
    find(reader, "sdtDoubleReset", reset);
    find(reader, "sdtDoubleSetPort", setPort);
    find(reader, "sdtDoubleAddDocument", addDocument);
    find(reader, "sdtDoubleCallLog", callLog);
    find(reader, "sdtDoubleOpenPorts", openPorts);
    find(decoder, "wltDoubleReset", wltReset);
    find(decoder, "wltDoubleSetResult", wltSetResult);
    find(decoder, "wltDoubleAnyPortKind", wltAnyPortKind);
    find(decoder, "wltDoubleLastPortKind", wltLastPortKind);
    find(decoder, "wltDoubleCalls", wltCalls);
    // One missing control fails the whole load, so tests can call every pointer without a check of
    // their own.
    return reset && setPort && addDocument && callLog && openPorts && wltReset && wltSetResult &&
           wltAnyPortKind && wltLastPortKind && wltCalls;
  }
  // The first call, with no buffer, only gives the length. The buffer gets one byte more for the
  // terminator, and the length returned by the second call cuts that byte off again.
  std::string log() const {
    std::string text(static_cast<std::size_t>(callLog(nullptr, 0)) + 1, '\0');
    text.resize(static_cast<std::size_t>(callLog(text.data(), static_cast<int>(text.size()))));
    return text;
  }
};

// Starts from the resident's fields and replaces only the one at offset 122, the card number. The
// other fields stay valid, so a case that uses a bad number fails because of that number.
std::vector<uint8_t> textBlock(const std::u16string& number) {
  std::vector<IdField> fields = residentFields();
  for (IdField& f : fields)
    if (f.offset == 122) f.text = number;
  return idTextBlock(fields);
}

// The defaults describe a card that reads without trouble. Each test changes only the member its
// case is about.
struct Document {
  std::vector<uint8_t> text = textBlock(u"11010519900101123X");
  std::vector<uint8_t> photo = idPhoto();
  // The reported lengths are kept apart from the real sizes of text and photo, so a case can claim
  // 9999 bytes without supplying them.
  int reportedText = -1;
  int reportedPhoto = -1;
  // The find call at which the card answers: with 2, the driver has to call SDT_StartFindIDCard
  // twice.
  int findAttempts = 1;
  std::vector<uint8_t> app = {};
  // 144 is the code that counts as success for this call. The test of the application text uses
  // 145 as the failing one.
  int appResult = 144;
};

// The lines a port that does not open leaves in the log.
std::string failedOpen(int port) {
  // A failed open costs four calls: the open, a reset with 0, a reset with 1, and a close although
  // the port never opened. The searches below compare whole logs, so a change in this sequence
  // breaks nearly every row.
  const std::string p = std::to_string(port);
  return "SDT_OpenPort(" + p + ")\nSDT_ResetSAM(" + p + ",0)\nSDT_ResetSAM(" + p +
         ",1)\nSDT_ClosePort(" + p + ")\n";
}
// Both ends are included: 1001 to 1002 gives two ports, so eight lines.
std::string failedOpens(int from, int to) {
  std::string lines;
  for (int port = from; port <= to; ++port) lines += failedOpen(port);
  return lines;
}

// The search goes on one character after the last hit, so overlapping hits count too. A needle
// without its arguments, such as SDT_ResetSAM, counts the calls for every port and flag.
int countOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

class IdCardReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doubles_.load()) << dlerror();
    doubles_.reset();
    doubles_.wltReset();
    doubles_.wltAnyPortKind(1);
    fs::create_directories(root_.file("host"));
    fs::create_directories(root_.file("module"));
    fs::create_directories(work());
    previousModule_ = moduleDir();
    previousFolder_ = platform::currentFolder();
    setModuleDir(root_.file("module"));
    setProgramFolder(ProgramFolder(root_.file("host")));
    ASSERT_TRUE(platform::setCurrentFolder(work()));
    hostConfig({{"fix", "1"}});
    moduleConfig({});
    options_.sleep = [this](int ms) { sleeps_.push_back(ms); };
  }
  void TearDown() override {
    platform::setCurrentFolder(previousFolder_);
    setModuleDir(previousModule_);
    setProgramFolder(ProgramFolder::ofHostProgram());
    if (doubles_.reader) dlclose(doubles_.reader);
    if (doubles_.decoder) dlclose(doubles_.decoder);
  }

  std::string work() const { return root_.file("work"); }
  std::string inWork(const std::string& name) const { return work() + "/" + name; }

  // [port] keys of the host folder's config.ini.
  void hostConfig(const std::map<std::string, std::string>& port) {
    std::string text = "[port]\n";
    for (const auto& [key, value] : port) text += key + "=" + value + "\n";
    TempFolder::write(root_.file("host/config.ini"), text);
  }
  // Module config.ini: the doubles' paths plus the given keys
  // ("section/key").
  void moduleConfig(const std::map<std::string, std::string>& keys) {
    std::map<std::string, std::map<std::string, std::string>> sections;
    sections["port"]["id-library"] = doubleLibraryPath("sdtapi");
    sections["port"]["wlt-library"] = doubleLibraryPath("WltRS");
    for (const auto& [name, value] : keys) {
      const std::size_t slash = name.find('/');
      sections[name.substr(0, slash)][name.substr(slash + 1)] = value;
    }
    std::string text;
    for (const auto& [section, values] : sections) {
      text += "[" + section + "]\n";
      for (const auto& [key, value] : values) text += key + "=" + value + "\n";
    }
    TempFolder::write(root_.file("module/config.ini"), text);
  }
  void add(const Document& d) {
    SdtDoubleDocument doc{};
    doc.text = d.text.data();
    doc.textLength = static_cast<unsigned int>(d.text.size());
    doc.reportedTextLength = d.reportedText;
    doc.photo = d.photo.data();
    doc.photoLength = static_cast<unsigned int>(d.photo.size());
    doc.reportedPhotoLength = d.reportedPhoto;
    doc.app = d.app.empty() ? nullptr : d.app.data();
    doc.appLength = static_cast<unsigned int>(d.app.size());
    doc.appResult = d.appResult;
    doc.findAttempts = d.findAttempts;
    doubles_.addDocument(&doc);
  }
  int readOnce(IdCardInfo& info, std::string& portText, const std::string& dest = ".\\id.bmp") {
    return readLocalIdCard(info, portText, dest, 0, parse_, options_);
  }

  TempFolder root_;
  Doubles doubles_;
  LocalReadOptions options_;
  IdParserSettings parse_;  // the defaults
  std::vector<int> sleeps_;
  std::string previousModule_;
  std::string previousFolder_;
};

TEST_F(IdCardReaderTest, PortSearchFindsTheReadersPortAndClosesEveryOtherPortItOpened) {
  struct Port {
    int number;
    bool sam;
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string> config;
    std::vector<Port> ports;  // ports that open
    int preset = 0;
    bool found;
    int port;
    std::string log;  // the calls of init
  };
  const std::string sam = "SDT_GetSAMIDToStr(";
  const std::vector<Case> cases = {
      {"USB 1003 after 1001 and 1002 failed to open",
       {},
       {{1003, true}},
       0,
       true,
       1003,
       failedOpens(1001, 1002) + "SDT_OpenPort(1003)\n" + sam + "1003,0)\n" + sam + "1003,0)\n"},
      {"COM3 with start 2: every USB port, then COM2, then COM3",
       {{"port/start", "2"}},
       {{3, true}},
       0,
       true,
       3,
       failedOpens(1001, 1016) + failedOpen(2) + "SDT_OpenPort(3)\n" + sam + "3,0)\n" + sam +
           "3,0)\n"},
      {"start above 16 begins at COM1",
       {{"port/start", "17"}},
       {{1, true}},
       0,
       true,
       1,
       failedOpens(1001, 1016) + "SDT_OpenPort(1)\n" + sam + "1,0)\n" + sam + "1,0)\n"},
      {"check-dev-id 0: the first port that opens, no SAM id asked",
       {{"common/check-dev-id", "0"}},
       {{1002, false}, {1005, true}},
       0,
       true,
       1002,
       failedOpen(1001) + "SDT_OpenPort(1002)\n"},
      {"a port that opens without a SAM id is closed before the next is tried",
       {},
       {{1001, false}, {1002, true}},
       0,
       true,
       1002,
       "SDT_OpenPort(1001)\n" + sam + "1001,0)\nSDT_ClosePort(1001)\nSDT_OpenPort(1002)\n" + sam +
           "1002,0)\n" + sam + "1002,0)\n"},
      {"module fix 5: that port alone",
       {{"port/fix", "5"}},
       {{3, true}},
       0,
       false,
       0,
       failedOpen(5)},
      {"module fix that answers no SAM id: opened, closed, no search",
       {{"port/fix", "5"}},
       {{5, false}},
       0,
       false,
       0,
       "SDT_OpenPort(5)\n" + sam + "5,0)\nSDT_ClosePort(5)\n"},
      {"a preset port comes before module fix",
       {{"port/fix", "5"}},
       {{7, true}},
       7,
       true,
       7,
       "SDT_OpenPort(7)\n" + sam + "7,0)\n" + sam + "7,0)\n"},
      {"combaud set once the reader is found",
       {{"port/fix", "3"}, {"port/combaud", "9600"}},
       {{3, true}},
       0,
       true,
       3,
       "SDT_OpenPort(3)\n" + sam + "3,0)\n" + sam +
           "3,0)\nSDT_GetCOMBaud(3)\nSDT_SetCOMBaud(3,115200,9600)\n"},
      {"no reader attached: every port tried, none left open",
       {},
       {},
       0,
       false,
       0,
       failedOpens(1001, 1016) + failedOpens(1, 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    doubles_.reset();
    sleeps_.clear();
    moduleConfig(c.config);
    for (const Port& p : c.ports) doubles_.setPort(p.number, 1, p.sam ? 1 : 0);
    CCardReader_SDT reader(c.preset, parse_, options_);
    EXPECT_EQ(reader.init(), c.found);
    EXPECT_EQ(reader.port(), c.port);
    EXPECT_EQ(doubles_.log(), c.log);
    EXPECT_EQ(doubles_.openPorts(), c.found ? 1 : 0);
    EXPECT_EQ(sleeps_, c.found ? std::vector<int>{} : std::vector<int>{5000});
    reader.close();
    EXPECT_EQ(doubles_.openPorts(), 0);
  }
}

TEST_F(IdCardReaderTest, TheDecoderIsToldTheKindOfPort) {
  struct Case {
    int port;
    int kind;
  };
  // The decoder gets 2 for the USB numbers and 1 for the COM numbers. 16 and 1016 are the last
  // ports of the two ranges, so the boundary between them is covered.
  for (const Case& c : {Case{1003, 2}, Case{3, 1}, Case{16, 1}, Case{1016, 2}}) {
    SCOPED_TRACE(c.port);
    doubles_.reset();
    doubles_.setPort(c.port, 1, 1);
    add(Document{});
    IdCardInfo info;
    std::string portText;
    ASSERT_EQ(readOnce(info, portText), 0);
    EXPECT_EQ(doubles_.wltLastPortKind(), c.kind);
    EXPECT_EQ(portText, "端口" + std::to_string(c.port));
    // An existing destination is not replaced by default, so the bitmap of one round would stand
    // in the way of the next.
    fs::remove(inWork("id.bmp"));
  }
}

TEST_F(IdCardReaderTest, ACom3ReadGivesTheGbkPortTextAlsoWhenNoCardLiesOnTheReader) {
  moduleConfig({{"port/fix", "3"}});
  doubles_.setPort(3, 1, 1);
  IdCardInfo info;
  std::string portText;
  // No document was added, so the read fails after init has succeeded. The port text is filled in
  // all the same, because it depends on the port and not on the card.
  EXPECT_EQ(readOnce(info, portText), -1);
  // The GBK bytes are spelled out so that the check does not depend on how the compiler encodes
  // literals. The 3 needs a literal of its own, as it would otherwise be read as another digit of
  // the last hex escape.
  EXPECT_EQ(portText,
            "\xB6\xCB\xBF\xDA"
            "3");
  EXPECT_TRUE(sleeps_.empty());  // a card read that fails is no init failure

  add(Document{});
  // Cleared so that the text left by the failed read cannot satisfy the check after the second
  // one.
  portText.clear();
  ASSERT_EQ(readOnce(info, portText), 0);
  EXPECT_EQ(portText,
            "\xB6\xCB\xBF\xDA"
            "3");
  EXPECT_EQ(info.number, "11010519900101123X");
  EXPECT_EQ(info.name, "张三");
  // Holds for both reads: the failed one released its port too, or it would still be counted here.
  EXPECT_EQ(doubles_.openPorts(), 0);
}

TEST_F(IdCardReaderTest, HostFolderFixZeroFailsBeforeAnythingIsLoaded) {
  for (const char* fix : {"0", ""}) {
    SCOPED_TRACE(fix);
    // An empty fix leaves the key out instead of writing it without a value, so a missing key is
    // covered as well as 0.
    hostConfig(*fix ? std::map<std::string, std::string>{{"fix", fix}}
                    : std::map<std::string, std::string>{});
    // A reader and a card are in place, so only the host's setting can be what stops the read.
    doubles_.setPort(1001, 1, 1);
    add(Document{});
    IdCardInfo info;
    std::string portText;
    EXPECT_EQ(readOnce(info, portText), -1);
    EXPECT_EQ(doubles_.log(), "");
    EXPECT_EQ(doubles_.wltCalls(), 0);
    // This early refusal also skips the 5-s wait that a failed init brings.
    EXPECT_TRUE(sleeps_.empty());
  }
}

TEST_F(IdCardReaderTest, ACardIsReadWithinFiveFindAttemptsWithTheLastCodeKeptOtherwise) {
  struct Case {
    int attempts;
    int result;
    int finds;
    int selects;
    int lastResult;
  };
  moduleConfig({{"port/fix", "3"}});
  for (const Case& c : {Case{1, 0, 1, 1, 144}, Case{2, 0, 2, 1, 144}, Case{5, 0, 5, 1, 144},
                        Case{6, -1, 5, 0, kSdtDoubleNoCard}}) {
    SCOPED_TRACE(c.attempts);
    doubles_.reset();
    doubles_.setPort(3, 1, 1);
    Document d;
    d.findAttempts = c.attempts;
    add(d);
    CCardReader_SDT reader(0, parse_, options_);
    ASSERT_TRUE(reader.init());
    IdCardInfo info;
    EXPECT_EQ(reader.readCard(info, ".\\id.bmp"), c.result);
    EXPECT_EQ(reader.lastResult(), c.lastResult);
    const std::string log = doubles_.log();
    EXPECT_EQ(countOf(log, "SDT_StartFindIDCard(3,0)"), c.finds);
    EXPECT_EQ(countOf(log, "SDT_SelectIDCard(3,0)"), c.selects);
    EXPECT_EQ(countOf(log, "SDT_ReadBaseMsg"), c.result == 0 ? 1 : 0);
    fs::remove(inWork("id.bmp"));
  }
}

TEST_F(IdCardReaderTest, OpenInCallModeNeverOpensOrClosesAndPassesOneToEveryCall) {
  moduleConfig({{"common/openinif", "1"}, {"common/reset", "1"}});
  options_.resetSam = readIdReaderResetSetting();
  doubles_.setPort(1001, 1, 0);
  doubles_.setPort(1002, 1, 1);
  add(Document{});
  IdCardInfo info;
  std::string portText;
  ASSERT_EQ(readOnce(info, portText), 0) << doubles_.log();
  const std::string log = doubles_.log();
  EXPECT_EQ(countOf(log, "SDT_OpenPort"), 0);
  EXPECT_EQ(countOf(log, "SDT_ClosePort"), 0);
  EXPECT_EQ(countOf(log, "SDT_ResetSAM(1002,1)"), 1);  // [common] reset after the read
  std::istringstream lines(log);
  int calls = 0;
  for (std::string line; std::getline(lines, line); ++calls)
    EXPECT_EQ(line.substr(line.size() - 3), ",1)") << line;
  EXPECT_GE(calls, 8);
}

// The owner reads [common] reset and hands it in; the reader itself reads
// no reset setting, so a config.ini changed since counts only once read.
TEST_F(IdCardReaderTest, TheSamIsResetAfterTheReadAsTheOwnersResetSettingSays) {
  struct ResetCase {
    const char* value;
    int resets;
  };
  const ResetCase cases[] = {{"-1", 0}, {"0", 0}, {"1", 1}, {"2", 1}};
  doubles_.setPort(3, 1, 1);
  IdCardInfo info;
  std::string portText;
  for (const ResetCase& c : cases) {
    SCOPED_TRACE(c.value);
    moduleConfig({{"port/fix", "3"}, {"common/reset", c.value}});
    options_.resetSam = readIdReaderResetSetting();
    doubles_.reset();
    doubles_.setPort(3, 1, 1);
    readOnce(info, portText);
    EXPECT_EQ(countOf(doubles_.log(), "SDT_ResetSAM(3,0)"), c.resets);
  }
  moduleConfig({{"port/fix", "3"}, {"common/reset", "1"}});
  options_.resetSam = false;
  doubles_.reset();
  doubles_.setPort(3, 1, 1);
  readOnce(info, portText);
  EXPECT_EQ(countOf(doubles_.log(), "SDT_ResetSAM"), 0);
}

TEST_F(IdCardReaderTest, ThePhotoIsKeptAsWltAndItsBitmapMovedWithoutReplacingByDefault) {
  moduleConfig({{"port/fix", "3"}});
  doubles_.setPort(3, 1, 1);
  const std::vector<uint8_t> bitmap = knownBitmap();
  const std::string known(bitmap.begin(), bitmap.end());
  const std::vector<uint8_t> photo = idPhoto();
  IdCardInfo info;
  std::string portText;

  add(Document{});
  // The read leaves two files: the raw photo under the card number, and the bitmap, first made
  // under that number and then moved to the destination.
  ASSERT_EQ(readOnce(info, portText), 0);
  EXPECT_EQ(TempFolder::read(inWork("11010519900101123X.wlt")),
            std::string(photo.begin(), photo.end()));
  EXPECT_EQ(TempFolder::read(inWork("id.bmp")), known);
  EXPECT_FALSE(fs::exists(inWork("11010519900101123X.bmp")));

  // An existing destination stays; the bitmap keeps its own name.
  TempFolder::write(inWork("id.bmp"), "old");
  add(Document{});
  ASSERT_EQ(readOnce(info, portText), 0);
  EXPECT_EQ(TempFolder::read(inWork("id.bmp")), "old");
  EXPECT_EQ(TempFolder::read(inWork("11010519900101123X.bmp")), known);

  // A caller that asks for it gets the destination replaced.
  options_.replaceDest = true;
  // The second read left its bitmap under the card number. This read must succeed with that file
  // there and leave none behind once the move has replaced id.bmp.
  add(Document{});
  ASSERT_EQ(readOnce(info, portText), 0);
  EXPECT_EQ(TempFolder::read(inWork("id.bmp")), known);
  EXPECT_FALSE(fs::exists(inWork("11010519900101123X.bmp")));
}

TEST_F(IdCardReaderTest, ADecoderFailureFailsTheReadWithItsCode) {
  moduleConfig({{"port/fix", "3"}});
  doubles_.setPort(3, 1, 1);
  doubles_.wltSetResult(0);
  add(Document{});
  CCardReader_SDT reader(0, parse_, options_);
  ASSERT_TRUE(reader.init());
  IdCardInfo info;
  EXPECT_EQ(reader.readCard(info, ".\\id.bmp"), -1);
  EXPECT_EQ(reader.lastResult(), 0);
  EXPECT_TRUE(fs::exists(inWork("11010519900101123X.wlt")));
  EXPECT_FALSE(fs::exists(inWork("id.bmp")));
}

TEST_F(IdCardReaderTest, UnsafeNumbersAndImpossibleLengthsFailTheReadAndWriteNothing) {
  struct Case {
    const char* name;
    Document document;
    int result;
  };
  // The card number becomes part of a file name. An empty one would leave just the extension, and
  // ../x would climb out of the work folder.
  Document empty;
  empty.text = textBlock(u"");
  Document parent;
  parent.text = textBlock(u"../x");
  // An absolute number of this run's own, so no file left by another can
  // stand there (the number field holds 18 characters).
  const std::string absolute = "/tmp/t" + std::to_string(::getpid());
  Document slash;
  slash.text = textBlock(std::u16string(absolute.begin(), absolute.end()));
  Document longPhoto;
  // A photo length that cannot be right fails the read, while a text length that is too long is
  // only cut.
  longPhoto.reportedPhoto = 9999;
  Document longText;  // cut to the 256-byte block, read as usual
  longText.reportedText = 9999;
  const std::vector<Case> cases = {
      {"empty number", empty, -1},        {"../x", parent, -1},
      {"an absolute path", slash, -1},    {"photo length 9,999", longPhoto, -1},
      {"text length 9,999", longText, 0},
  };
  moduleConfig({{"port/fix", "3"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work());
    fs::create_directories(work());
    doubles_.reset();
    doubles_.setPort(3, 1, 1);
    add(c.document);
    IdCardInfo info;
    std::string portText;
    EXPECT_EQ(readOnce(info, portText), c.result);
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(work()))
      made.push_back(entry.path().filename().string());
    if (c.result != 0) {
      EXPECT_TRUE(made.empty());
      // The refusal comes before decoding, so the decoder must not have been called.
      EXPECT_EQ(doubles_.wltCalls(), 0);
    }
    // Looks one level above the work folder, where the file for ../x would have landed.
    for (const auto& entry : fs::directory_iterator(root_.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "host" || name == "module" || name == "work") << name;
    }
    EXPECT_FALSE(fs::exists(absolute + ".wlt"));
    // Sets the call count back for the next row and then repeats the port-kind setting that SetUp
    // makes after its own reset.
    doubles_.wltReset();
    doubles_.wltAnyPortKind(1);
  }
}

TEST_F(IdCardReaderTest, TheNewApplicationTextCountsOnlyWhenItsCallSucceeded) {
  // The legacy parser is the one that takes the extra text.
  parse_ = {0, 0, 0};
  moduleConfig({{"port/fix", "3"}});
  doubles_.setPort(3, 1, 1);
  std::vector<uint8_t> app;
  for (char16_t c : std::u16string(u"身份证$x")) {
    app.push_back(static_cast<uint8_t>(c));
    app.push_back(static_cast<uint8_t>(c >> 8));
  }
  struct Case {
    int appResult;
    std::string extra;
  };
  for (const Case& c : {Case{144, "身份证$x"}, Case{145, ""}}) {
    SCOPED_TRACE(c.appResult);
    Document d;
    d.app = app;
    d.appResult = c.appResult;
    add(d);
    IdCardInfo info;
    std::string portText;
    ASSERT_EQ(readOnce(info, portText), 0);
    EXPECT_EQ(info.extra, c.extra);
    EXPECT_EQ(info.number, "11010519900101123X");
  }
}

TEST_F(IdCardReaderTest, AMissingLibraryOrEntryPointFailsInitAfterTheWait) {
  struct Case {
    const char* name;
    std::string reader;
    std::string decoder;
  };
  const std::vector<Case> cases = {
      {"no reader library", root_.file("module/libnothing.so"), doubleLibraryPath("WltRS")},
      {"no decoder library", doubleLibraryPath("sdtapi"), "libnothing.so"},
      {"reader without its entry points", doubleLibraryPath("WltRS"), doubleLibraryPath("WltRS")},
      {"decoder without GetBmp", doubleLibraryPath("sdtapi"), doubleLibraryPath("sdtapi")},
      {"an empty name", "", doubleLibraryPath("WltRS")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    doubles_.reset();
    sleeps_.clear();
    doubles_.setPort(1001, 1, 1);
    moduleConfig({{"port/id-library", c.reader}, {"port/wlt-library", c.decoder}});
    CCardReader_SDT reader(0, parse_, options_);
    EXPECT_FALSE(reader.init());
    EXPECT_EQ(sleeps_, std::vector<int>{5000});
    EXPECT_EQ(doubles_.log(), "");
    IdCardInfo info;
    EXPECT_EQ(reader.readCard(info, ".\\id.bmp"), -1);
    EXPECT_EQ(reader.openPort(3), -1);
    EXPECT_EQ(reader.samId(), "");
    reader.close();
    EXPECT_EQ(doubles_.log(), "");
  }
}

TEST_F(IdCardReaderTest, ALibraryNameIsTakenInTheModuleFolder) {
  // A name (not a path) is loaded from the module folder: a copy there is a
  // library of its own, scripted through its own handle.
  const std::string copy = root_.file("module/libsdtapi-copy.so");
  fs::copy_file(doubleLibraryPath("sdtapi"), copy);
  void* copied = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(copied, nullptr);
  SdtDoubleSetPortFn setPort = nullptr;
  Doubles::find(copied, "sdtDoubleSetPort", setPort);
  ASSERT_NE(setPort, nullptr);
  setPort(3, 1, 1);
  moduleConfig({{"port/id-library", "libsdtapi-copy.so"}, {"port/fix", "3"}});
  CCardReader_SDT reader(0, parse_, options_);
  EXPECT_TRUE(reader.init());
  EXPECT_EQ(reader.port(), 3);
  EXPECT_EQ(doubles_.log(), "");  // the double in the build folder was not called
  reader.close();
  dlclose(copied);
}

}  // namespace
