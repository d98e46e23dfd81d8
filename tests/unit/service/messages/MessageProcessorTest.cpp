// The message processor on its own: each DeviceFrame kind and the
// card-swipe path, with recording hooks and collaborators, answers to a
// loopback UDP controller and the run log captured.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Paths.h"
#include "service/MessageServices.h"
#include "service/messages/MessageProcessor.h"
#include "service/messages/ParsedRecord.h"
#include "service/messages/ProcessorSettings.h"
#include "service/services.h"
#include "service/verify/ChainSettings.h"
#include "service/verify/VerificationChain.h"
#include "support/LoopbackFixtures.h"
#include "support/TempFolder.h"
#include "unit/service/verify/ChainFakes.h"
#include "utility/config/Config.h"
#include "utility/config/ProcessSettings.h"
#include "utility/net/InetAddressText.h"
#include "utility/net/SendPath.h"
#include "utility/parsing/ReportParser.h"
#include "utility/text/PathHelpers.h"

using namespace tavok;

using namespace loopback;

namespace {

// One call of either hook. The bytes are a copy, while the parser is kept as a bare address and
// only compared, not used.
struct HookCall {
  int type;  // DeviceFrame type (record hook) or sync type
  std::string bytes;
  std::string parsedCard;      // the card number of the processor's parse handed on, "-" for none
  const ReportParser* parser;  // the parser the hook is to parse with
};

std::string parsedCard(const ParsedRecord* parsed) {
  return parsed ? parsed->record().cardNo : "-";
}
// The hooks are plain functions without an object to keep state in, so their results live in
// globals that SetUp resets. The mutex is needed because the device number test runs two
// processors at once.
std::mutex gHookMutex;
std::vector<HookCall> gRecordCalls, gSyncCalls;
int gRecordReturn = 0;
int gSyncReturn = 0;

int recordHook(const ACE_INET_Addr&, const uint8_t* frame, int length, int,
               const ReportParser& parser, const ParsedRecord* parsed) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  gRecordCalls.push_back({frame[1], std::string(reinterpret_cast<const char*>(frame), length),
                          parsedCard(parsed), &parser});
  // A test sets this to 1 to play a host that took the record itself; 0 leaves acknowledging and
  // saving to the processor.
  return gRecordReturn;
}
int syncHook(int type, const uint8_t* frame, int length, const char*, bool, int,
             const ReportParser& parser, const ParsedRecord* parsed) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  gSyncCalls.push_back({type, std::string(reinterpret_cast<const char*>(frame), length),
                        parsedCard(parsed), &parser});
  return gSyncReturn;
}

// Stands in for the services behind the processor and keeps what it was given. The mutex covers
// stored and spoken; the other lists are filled without it, so tests that use them process their
// messages on one thread.
class RecordingServices : public MessageServices {
 public:
  void storeRecord(const MsgRecord& record) override {
    std::lock_guard<std::mutex> lock(mutex);
    stored.push_back(record);
  }
  int getRights(const std::string& text, std::vector<uint8_t>& packet) override {
    rightsTexts.push_back(text);
    packet = rightsPacket;
    // An empty packet gives 0, on which the processor sends no answer.
    return int(rightsPacket.size());
  }
  int ackRights(const std::string& text) override {
    rightsTexts.push_back(text);
    return ackResult;
  }
  void learnGlobalId(const std::string& text) override { learned.push_back(text); }
  void speak(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    spoken.push_back(text);
  }
  std::mutex mutex;
  std::vector<MsgRecord> stored;
  std::vector<uint8_t> rightsPacket;
  // A negative result means no answer to a rights result; a test that wants one sets 0 or more.
  int ackResult = -1;
  std::vector<std::string> rightsTexts, learned, spoken;
};

// Builds an 8-byte header and the payload: 0xC8, the type, the payload length high byte first,
// then the flag low byte first. A payload of 600 bytes (0x0258) gives the length bytes 02 58, and
// flag 0x04030201 gives 01 02 03 04. The length does not include the header.
std::string frame(uint8_t type, uint32_t flag, const std::string& payload) {
  std::string f(8, '\0');
  f[0] = char(0xC8);
  f[1] = char(type);
  f[2] = char(payload.size() >> 8);
  f[3] = char(payload.size());
  for (int i = 0; i < 4; ++i) f[4 + i] = char(flag >> (8 * i));
  return f + payload;
}

// Ends in a separator, so whatever a test appends becomes the 16th field, which is number 15
// counted from zero: the report's own flag.
const std::string kCard = "12345678|F1|DEV01|0|2024-05-06 07:08:09|1|2|1|门A|1|0||x|||";

class MessageProcessing : public ::testing::Test {
 protected:
  // Program folder, module folder and current folder all point to the temporary folder, because
  // the configuration is also read as .\config.ini and the dumps go to its xml folder. The hook
  // lists are globals, so calls of an earlier test are cleared here.
  void SetUp() override {
    std::filesystem::create_directories(root_.file("xml"));
    setProgramFolder(ProgramFolder(root_.path()));
    setModuleDir(root_.path());
    oldFolder_ = platform::currentFolder();
    platform::setCurrentFolder(root_.path());
    writeModuleConfig("");
    options_.allocIdResponse = &allocIdResponse_;
    options_.report = recordHook;
    options_.sync = syncHook;
    gRecordCalls.clear();
    gSyncCalls.clear();
    gRecordReturn = gSyncReturn = 0;
    options_.answerClock = fixedClock;
  }
  // The module folder is changed before the settings are read again, so the next test does not
  // start with values from this test's config.ini.
  void TearDown() override {
    platform::setCurrentFolder(oldFolder_);
    setModuleDir("");
    readStartTimeSettings();
    setProgramFolder(ProgramFolder::ofHostProgram());
  }
  // A fixed answer time, so that the data of a 0x26 answer can be compared byte for byte.
  static void fixedClock(uint8_t* out) {
    const uint8_t bcd[7] = {0x26, 0x12, 0x27, 0x09, 0x08, 0x07, 0x00};
    std::memcpy(out, bcd, 7);
  }
  // These settings are kept from the moment they are read, so writing the file alone would change
  // nothing; the second call brings the new text into effect.
  void writeModuleConfig(const std::string& text) {
    TempFolder::write(root_.file("config.ini"), text);
    readStartTimeSettings();
  }
  // The message in a heap buffer of exactly its length + the zero byte.
  void process(const std::string& bytes, uint32_t number = 0, bool isUdp = true) {
    auto buffer = std::make_unique<uint8_t[]>(bytes.size() + 1);
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
    buffer[bytes.size()] = 0;
    // 0 is returned for refused and unknown messages too, so this checks only that the call went
    // through. What became of the message shows in the hooks, the answers and the log.
    EXPECT_EQ(processRaw(buffer.get(), int(bytes.size()), addressText(controller_.address()),
                         controller_.address(), isUdp, number),
              0);
  }
  // The message handled by a processor of a run with the fixture's
  // settings, hooks, chain options and recording collaborators.
  int processRaw(const uint8_t* bytes, int length, const std::string& peerText,
                 const ACE_INET_Addr& peer, bool isUdp, uint32_t number = 0) {
    // Chain and processor are built anew for each message, so a test can change options_,
    // settings_ or chainOptions_ between two messages. What must last longer, such as the held
    // number template, is a member of the fixture.
    VerificationChain chain(settings_, chainSettings_, ports_, services_, chainOptions_);
    tavok::MessageProcessor processor(settings_, parser_, options_, services_, chain);
    return processor.process(bytes, length, peerText, peer, isUdp, false, number);
  }
  // The answers that arrived for the last message, in order (a marker
  // datagram ends the wait).
  std::vector<std::string> answers() {
    // The marker goes to the same socket after the processor has returned, so everything received
    // before it belongs to the message. An empty text from next() ends the loop as well, so a lost
    // marker does not hang the test.
    sendByMode(reinterpret_cast<const uint8_t*>("MARK"), 4, controller_.address(),
               kSendDatagramToPort, controller_.port());
    std::vector<std::string> out;
    for (std::string next = controller_.next(); next != "MARK" && !next.empty();
         next = controller_.next())
      out.push_back(next);
    return out;
  }
  // In an answer packet the command is at offset 28 and the data starts at 32. The last byte does
  // not belong to the data, hence size - 33: a packet of 37 bytes carries 4. A packet that is too
  // short makes at() or substr() throw instead of reading past its end.
  static uint8_t command(const std::string& f) { return uint8_t(f.at(28)); }
  static std::string data(const std::string& f) { return f.substr(32, f.size() - 33); }

  TempFolder root_;
  std::string oldFolder_;
  Receiver controller_;
  RecordingServices services_;
  BizHandler::Settings settings_;
  ChainSettings chainSettings_;
  ChainOptions chainOptions_;
  chainfakes::FakePorts ports_;  // no check is configured: the chain asks none
  tavok::MessageProcessor::Options options_;
  AllocIdResponseTemplate allocIdResponse_;
  // Tests compare its address with the one the hooks receive, to show that the processor hands on
  // its own parser and does not make another.
  const ReportParser parser_{ParseSettings{}};
  CapturedLog log_;
};

const std::string kFlag1("\x01\x00\x00\x00", 4);

// Two reasons to save add up. The rule saves with 1, does not with 0, and with 2 follows the
// report's own flag; application 2 saves a card report once more. So rule 1 with application 2
// stores 2 records, and rule 0 with application 2 stores 1. The identity row stores just the one
// its rule asks for, and kinds 1 and 7 store nothing even with rule 1.
TEST_F(MessageProcessing, LogReportsAreReportedAcknowledgedAndSavedByTheRule) {
  struct Case {
    const char* name;
    uint8_t kind;
    std::string saveRule;  // [common] save-asyn-rec, "" for the default 2
    std::string ownFlag;   // field 15 of the report
    int app;
    std::size_t stored;
  };
  const Case cases[] = {
      {"card, default rule, own flag 1", 2, "", "1", 0, 1},
      {"card, default rule, own flag 0", 2, "", "0", 0, 0},
      {"card, rule 1", 2, "1", "0", 0, 1},
      {"card, rule 0", 2, "0", "1", 0, 0},
      {"card, application 2 saves again", 2, "1", "1", 2, 2},
      {"application 2 alone", 2, "0", "0", 2, 1},
      {"identity, rule 2", 3, "2", "1", 2, 1},
      {"event, never saved", 1, "1", "1", 0, 0},
      {"operation log, never saved", 7, "1", "1", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeModuleConfig("[common]\nsave-asyn-rec=" + c.saveRule +
                      "\n[app]\nappid=" + std::to_string(c.app) + "\n");
    // For the default the key has to be absent, not present with an empty value, so the file is
    // written again without it.
    if (c.saveRule.empty()) {
      writeModuleConfig("[app]\nappid=" + std::to_string(c.app) + "\n");
    }
    services_.stored.clear();
    gRecordCalls.clear();
    const std::string f = frame(c.kind, 0x04030201, kCard + c.ownFlag);
    process(f);
    ASSERT_EQ(gRecordCalls.size(), 1u);
    EXPECT_EQ(gRecordCalls[0].bytes, f) << "the hook gets the whole message";
    EXPECT_EQ(gRecordCalls[0].parsedCard, "12345678") << "and the record parsed once";
    EXPECT_EQ(gRecordCalls[0].parser, &parser_) << "with the processor's parser";
    std::vector<std::string> got = answers();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(command(got[0]), 0x44);
    // The acknowledgement returns the report's flag in the byte order of the header, low byte
    // first.
    EXPECT_EQ(data(got[0]), std::string("\x01\x02\x03\x04", 4));
    ASSERT_EQ(services_.stored.size(), c.stored);
    // The remark belongs to the save made by the rule, which comes first in the list. With rule 0
    // the only record is the one of application 2, so the remark is not looked at there.
    if (c.stored > 0 && c.saveRule != "0") {
      EXPECT_EQ(services_.stored[0].remark.rfind("异步日志接收于", 0), 0u);
    }
  }
  // The log gathers over the whole loop: nine rows, one heading each.
  EXPECT_EQ(log_.count("-------------------------异步消息--------------------------\n"), 9);
  // The flag is printed in decimal with ten digits: 0x04030201 is 67305985, shown as 0067305985.
  EXPECT_EQ(log_.count("异步详细信息：记录标志=0067305985,设备=门A-127.0.0.1:"), 9);
  EXPECT_EQ(log_.count("操作日志,"), 1);
}

// Rule 1 and application 2 would each save the report and it would normally be acknowledged, so
// the empty results can only come from the hook's return value of 1.
TEST_F(MessageProcessing, HostThatTookTheRecordGetsNoAcknowledgementOrSaving) {
  writeModuleConfig("[common]\nsave-asyn-rec=1\n[app]\nappid=2\n");
  gRecordReturn = 1;
  process(frame(2, 1, kCard + "1"));
  EXPECT_TRUE(answers().empty());
  EXPECT_TRUE(services_.stored.empty());
  EXPECT_EQ(log_.count("-----------------------------------------------------------\n\n"), 1);
}

TEST_F(MessageProcessing, SynchronousKindsAnswerAndReport) {
  // Signal change: a 0x26 with the time before the report when the year is
  // below 2015 (missing counts as 0), nothing otherwise.
  for (auto [text, answered] : std::vector<std::pair<std::string, bool>>{
           {"1|0|2014", true}, {"1|0|2015", false}, {"1|0", true}, {"1|0|x", true}}) {
    SCOPED_TRACE(text);
    gSyncCalls.clear();
    process(frame(6, 0, text));
    std::vector<std::string> got = answers();
    ASSERT_EQ(got.size(), answered ? 1u : 0u);
    if (answered) {
      EXPECT_EQ(command(got[0]), 0x26);
      EXPECT_EQ(data(got[0]), std::string("\x26\x12\x27\x09\x08\x07\x00", 7));
    }
    ASSERT_EQ(gSyncCalls.size(), 1u);
    EXPECT_EQ(gSyncCalls[0].type, 6);
  }

  // Connection check: reported, answered with 0x70, its text learned (cut
  // at 511 bytes).
  gSyncCalls.clear();
  process(frame(4, 0, std::string(600, 'h')));
  std::vector<std::string> got = answers();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(command(got[0]), 0x70);
  ASSERT_EQ(gSyncCalls.size(), 1u);
  EXPECT_EQ(gSyncCalls[0].type, 4);
  // The hook gets all 600 bytes of text plus the 8-byte header; the limit of 511 holds only for
  // the learned and logged text.
  EXPECT_EQ(gSyncCalls[0].bytes.size(), 608u);
  EXPECT_EQ(services_.learned, std::vector<std::string>{std::string(511, 'h')});
  EXPECT_EQ(log_.count("连接检查：" + std::string(511, 'h') + "\n"), 1);

  // Time request.
  process(frame(10, 0, "2000-01-01 00:00:00"));
  got = answers();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(command(got[0]), 0x26);
  EXPECT_EQ(log_.count("设备授时请求：设备时间=2000-01-01 00:00:00，电脑当前时间="), 1);

  // The older generation has no time answer.
  settings_.commonDevVersion = 0;
  process(frame(10, 0, "t"));
  EXPECT_TRUE(answers().empty());
}

TEST_F(MessageProcessing, RightsRequestsAndResultsEchoTheFlag) {
  services_.rightsPacket = {9, 8, 7};
  process(frame(8, 0x0A0B0C0D, "DEV01"));
  std::vector<std::string> got = answers();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(command(got[0]), 0x56);
  // The flag comes first, low byte first (0x0A0B0C0D becomes 0D 0C 0B 0A), and the rights packet
  // follows unchanged.
  EXPECT_EQ(data(got[0]), std::string("\x0D\x0C\x0B\x0A\x09\x08\x07", 7));
  services_.rightsPacket.clear();
  process(frame(8, 1, "DEV01"));
  EXPECT_TRUE(answers().empty()) << "no packet, no answer";

  // The result travels as a single byte. 0 and 255 go as they are, and 300, which does not fit, is
  // sent as 1; plain truncation would give 44. A negative result sends nothing.
  for (auto [r, sent] : std::vector<std::pair<int, int>>{{300, 1}, {0, 0}, {255, 255}, {-1, -1}}) {
    SCOPED_TRACE(r);
    services_.ackResult = r;
    process(frame(9, 2, "DEV01|ok"));
    got = answers();
    if (sent < 0) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(command(got[0]), 0x58);
    EXPECT_EQ(data(got[0]), std::string("\x02\x00\x00\x00", 4) + char(sent));
  }
  EXPECT_EQ(services_.rightsTexts.front(), "DEV01");
}

// Kinds 0 and 11 lie just outside the handled range of 1 to 10. The message number names the dump
// file, padded to eight digits, so two bad messages do not overwrite each other.
TEST_F(MessageProcessing, UnknownKindsAreDumpedUnderTheirOwnNumber) {
  process(frame(0, 0, "zero"), 41);
  process(frame(11, 0, "eleven"), 42);
  EXPECT_TRUE(answers().empty());
  EXPECT_EQ(TempFolder::read(root_.file("xml/msg-00000041-bad(unknown).bin")), frame(0, 0, "zero"));
  EXPECT_EQ(TempFolder::read(root_.file("xml/msg-00000042-bad(unknown).bin")),
            frame(11, 0, "eleven"));
  EXPECT_EQ(log_.count("-------------------------未知上报--------------------------\n"), 2);
  EXPECT_TRUE(gRecordCalls.empty());
  EXPECT_TRUE(gSyncCalls.empty());

  // With both values 0 an unknown frame is no longer written to a file.
  options_.own = {0, 0};
  process(frame(12, 0, "x"), 43);
  EXPECT_FALSE(std::filesystem::exists(root_.file("xml/msg-00000043-bad(unknown).bin")));
}

TEST_F(MessageProcessing, OnlyAnExactFrameIsAFrame) {
  // 20 bytes, header says 30: a broken frame, refused without a report, and
  // nothing is read past the 20 bytes (the address checker watches the
  // heap buffer). Likewise a 3-byte one and a frame with bytes to spare.
  const std::string shortFrame = frame(2, 1, std::string(30, '1')).substr(0, 20);
  process(shortFrame, 50);
  process(std::string("\xC8\x02\x00", 3), 51);
  // The header announces 10 payload bytes and 14 follow. The surplus makes the whole message
  // invalid; it is not cut down to the announced length.
  process(frame(2, 1, "12345678|x") + "tail", 52);
  process(std::string(), 53);
  EXPECT_TRUE(gRecordCalls.empty());
  EXPECT_TRUE(gSyncCalls.empty());
  EXPECT_EQ(TempFolder::read(root_.file("xml/msg-00000050-bad(invalid).bin")), shortFrame);
  EXPECT_EQ(TempFolder::read(root_.file("xml/msg-00000051-bad(invalid).bin")),
            std::string("\xC8\x02\x00", 3));
  EXPECT_TRUE(std::filesystem::exists(root_.file("xml/msg-00000052-bad(invalid).bin")));
  EXPECT_TRUE(std::filesystem::exists(root_.file("xml/msg-00000053-bad(invalid).bin")));
  EXPECT_EQ(log_.count("-------------------------非法消息--------------------------\n"), 4);
  EXPECT_EQ(log_.count("非法数据包，长度=20，数据="), 1);
  // An empty message is refused and logged like the others, which makes it the fourth heading
  // counted above.
  EXPECT_EQ(log_.count("非法数据包，长度=0，数据="), 1);
  EXPECT_TRUE(answers().empty());

  // A text whose first character is a GB2312 one starting with 0xC8 is a
  // card-swipe text (人 is C8 CB).
  process(std::string("\xC8\xCB") + "12345678|F1|DEV01|0|t|1|2|1|d|1|0||x|||0");
  ASSERT_EQ(gSyncCalls.size(), 1u);
  EXPECT_EQ(gSyncCalls[0].type, 0);
  // A null buffer is turned down with -1 whatever length is given; this is the one case here that
  // does not return 0.
  EXPECT_EQ(processRaw(nullptr, 5, "p", controller_.address(), true), -1);
}

TEST_F(MessageProcessing, CardSwipesAreReportedThenVerifiedAndAcknowledged) {
  // Defaults: saved, so acknowledged with 0x4A whatever the host answered.
  gSyncReturn = 5;
  process(kCard + "7");
  ASSERT_EQ(gSyncCalls.size(), 1u);
  EXPECT_EQ(gSyncCalls[0].type, 0);
  EXPECT_EQ(gSyncCalls[0].parsedCard, "12345678");
  EXPECT_EQ(gSyncCalls[0].parser, &parser_);
  std::vector<std::string> got = answers();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(command(got[0]), 0x4A);
  // The report's own flag is read as a number and sent back as four bytes, low byte first.
  EXPECT_EQ(data(got[0]), std::string("\x07\x00\x00\x00", 4));
  ASSERT_EQ(services_.stored.size(), 1u);
  EXPECT_EQ(services_.stored[0].result, "无");
  EXPECT_EQ(services_.stored[0].doorAction, "0");

  // Own flag 0: no acknowledgement.
  process(kCard + "0");
  EXPECT_TRUE(answers().empty());

  // Without the default handling only a host answer of 0 acknowledges.
  chainOptions_.enabled = false;
  process(kCard + "7");
  EXPECT_TRUE(answers().empty());
  gSyncReturn = 0;
  process(kCard + "7");
  EXPECT_EQ(answers().size(), 1u);
  // The two records come from the first two messages. The one with own flag 0 was therefore saved
  // although it was not acknowledged, and the two sent with the handling off added nothing.
  EXPECT_EQ(services_.stored.size(), 2u) << "saved only by the default handling";

  // A card number under 8 characters: reported, dumped, nothing else.
  chainOptions_.enabled = true;
  gSyncCalls.clear();
  // Seven characters, one under the limit. The hook still sees the message, because reporting
  // comes before the length check.
  process("1234567|F1|DEV01|0|t|1|2|1|门A|1|0||x|||7", 60);
  EXPECT_EQ(gSyncCalls.size(), 1u);
  EXPECT_TRUE(answers().empty());
  EXPECT_TRUE(std::filesystem::exists(root_.file("xml/msg-00000060-bad(idsize).bin")));
  EXPECT_EQ(log_.count("ERROR：忽略长度小于8字节的消息[卡号<8]\n"), 1);
}

// Two requests are handled at the same moment by separate processors, so whatever keeps the
// numbers apart must be shared between processors. From a stored 10000 the two must get 10001 and
// 10002, without a repeat or a gap.
TEST_F(MessageProcessing, DeviceNumbersAreGivenOutOnceEach) {
  // The number goes by datagram to port 65534 of the sender's address.
  Receiver unusedSender;
  ACE_SOCK_Dgram board;
  // An address of its own within the loopback range keeps the fixed port apart from the fixture's
  // controller and makes the sender's address, not its port 4000, decide where the answer goes.
  ACE_INET_Addr boardAddress(static_cast<u_short>(65534), "127.0.0.77");
  ASSERT_EQ(board.open(boardAddress, PF_INET), 0) << "127.0.0.77:65534 must be free";
  TempFolder::write(root_.file("config.ini"), "[common]\nallocId=10000\n");
  options_.own = {1, 1};

  const std::string ask = frame(5, 0, "mac=1;rawId=1;x");
  const ACE_INET_Addr sender(static_cast<u_short>(4000), "127.0.0.77");
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&] {
      // Each thread has its own copy, and c_str() supplies the zero byte that follows the message.
      std::string copy = ask;
      processRaw(reinterpret_cast<const uint8_t*>(copy.c_str()), int(copy.size()),
                 "127.0.0.77:4000", sender, true);
    });
  for (auto& t : threads) t.join();

  std::vector<std::string> texts;
  for (int i = 0; i < 2; ++i) {
    char buffer[1024];
    ACE_INET_Addr from;
    ACE_Time_Value limit(5);
    ssize_t n = board.recv(buffer, sizeof buffer, from, 0, &limit);
    // Checked before the offsets 28 and 40 are read; the text starts eight bytes into the data and
    // runs to its zero byte.
    ASSERT_GT(n, 40);
    EXPECT_EQ(uint8_t(buffer[28]), 0x94);
    texts.push_back(std::string(buffer + 40));
  }
  board.close();
  // Which thread gets the lower number is open, so the answers are sorted before they are
  // compared; the spoken texts below are sorted for the same reason.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"setId=10001;setIp=192.168.0.101;setIpAlloc=0",
                                             "setId=10002;setIp=192.168.0.102;setIpAlloc=0"}));
  // The file keeps the last number given out, not the next free one.
  EXPECT_EQ(iniReadInt("common", "allocId", 0, ".\\config.ini"), 10002);
  std::sort(services_.spoken.begin(), services_.spoken.end());
  EXPECT_EQ(services_.spoken, (std::vector<std::string>{"分配了10001", "分配了10002"}));
  EXPECT_EQ(gSyncCalls.size(), 2u);

  // rawId=2, or allocation off: only the report.
  process(frame(5, 0, "rawId=2"));
  options_.own = {0, 1};
  process(frame(5, 0, "rawId=1"));
  EXPECT_EQ(iniReadInt("common", "allocId", 0, ".\\config.ini"), 10002);
  // Both later requests reach the hook, raising the count from 2 to 4, while the stored number
  // stays at 10002.
  EXPECT_EQ(gSyncCalls.size(), 4u);
}

// An empty template is not kept, so one entered later is picked up without a restart. Once a text
// has been read it stays for the life of the holder, which is why b=%d is seen only by a new
// holder.
TEST_F(MessageProcessing, TheNumberTemplateIsReadAgainOnlyWhileEmpty) {
  TempFolder::write(root_.file("config.ini"), "[common]\nallocId-resp-cmd=\n");
  AllocIdResponseTemplate held;
  EXPECT_EQ(held.get(), "");
  TempFolder::write(root_.file("config.ini"), "[common]\nallocId-resp-cmd=a=%d\n");
  EXPECT_EQ(held.get(), "a=%d");
  TempFolder::write(root_.file("config.ini"), "[common]\nallocId-resp-cmd=b=%d\n");
  EXPECT_EQ(held.get(), "a=%d");
  // Each holder reads for itself.
  EXPECT_EQ(AllocIdResponseTemplate().get(), "b=%d");
}

TEST_F(MessageProcessing, AnUnsafeNumberTemplateSendsNothing) {
  // The template is used as a printf format with integer arguments, so only plain integer
  // conversions, with or without a width, and %% pass, and at most two values may be asked for.
  EXPECT_TRUE(isAllocIdTemplateSafe("setId=%d;setIp=192.168.0.1%02d;setIpAlloc=0"));
  EXPECT_TRUE(isAllocIdTemplateSafe("id=%05u %% done"));
  // Each of these would make the formatting read or write something other than the integers
  // passed: a text pointer, a third value, a write through %n, a width taken from the arguments, a
  // long, or a conversion that is cut off.
  for (const char* bad : {"%s", "%d%d%d", "%n", "%*d", "%ld", "%"})
    EXPECT_FALSE(isAllocIdTemplateSafe(bad)) << bad;

  TempFolder::write(root_.file("config.ini"), "[common]\nallocId=10000\nallocId-resp-cmd=id=%s\n");
  options_.own = {1, 1};
  process(frame(5, 0, "rawId=1"));
  // The template is checked before a number is taken, so a refused request uses up none and the
  // stored value stays at 10000.
  EXPECT_EQ(iniReadInt("common", "allocId", 0, ".\\config.ini"), 10000);
  EXPECT_TRUE(services_.spoken.empty());
}

}  // namespace
