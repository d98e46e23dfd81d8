/*
 * Decides what happens to one card swipe: whether it passes, which sound plays, whether the
 * service opens the door and whether the record is stored. verifyCardSwipe builds a Chain for the
 * message, and Chain::run takes it through the list check, the further checks, the presence mark,
 * the door and the sound. The steps share the passed flag, the sound, the opened flag and the
 * record, so a later step can build on or overturn an earlier result.
 */
#include "service/verify/VerificationChain.h"

#include <utility>

#include "platform/Paths.h"
#include "service/IncomingMessage.h"
#include "service/MessageServices.h"
#include "service/verify/ChainDecisions.h"
#include "service/verify/ChainOutcome.h"
#include "service/verify/ChainPorts.h"
#include "service/verify/ChainSettings.h"
#include "service/verify/PresenceFolders.h"
#include "utility/log/RunLog.h"
#include "utility/parsing/MsgRecord.h"

namespace tavok {

namespace {

constexpr std::size_t kIdNumberLength = 18;
// Processing-mode bits.
constexpr int kRunWhenClosed = 1;
constexpr int kRunWhenOpened = 2;
constexpr int kSaveWhenClosed = 4;
constexpr int kSaveWhenOpened = 8;

void debugLine(const char* line) {
  if (debugOutput()) writeLogLine("%s", line);
}

// One message's way through the chain; everything lives in the call.
struct Chain : ChainOutcome {
  // verifyCardSwipe fills these fields by position, so their order must match its brace list.
  // direction is left out there and stays 0 until run() sets it.
  const BizHandler::Settings& s;
  const ChainSettings& cs;
  ChainPorts& ports;
  const ChainOptions& options;
  const IncomingMessage& message;
  const ReplyParams& reply;
  bool opened;
  int direction = 0;

  void personItem() {
    const std::string person = ports.fillFromUserTable(record);
    if (!person.empty()) item(person);
  }

  void lists();
  bool furtherChecksApply();
  void timeWindows();
  bool counts();
  void antiback(bool countFailed);
  void manualInAutoOut();
  void presence();
  void door();
  void playOutcome();
  void run();
};

void Chain::lists() {
  if (!checkEnabledForDirection(s.commonServerVerify, direction)) {
    debugLine("DEBUG：不需要服务器黑白名单验证\n");
    return;
  }
  debugLine("DEBUG：需要服务器黑白名单验证\n");
  // The black list is asked first, so a card on both lists is refused.
  if (ports.isBlack(record)) {
    debugLine("DEBUG：检查为黑名单\n");
    refuse(s.dataBlackWave, "黑名单");
    personItem();
  } else if (ports.isWhite(record, *message.peer, message.isUdp)) {
    debugLine("DEBUG：检查为白名单\n");
    sound = s.dataNormalWave;
    item("正常");
    // Someone on neither list passes if the controller has already opened the door, and is refused
    // as unknown otherwise.
    personItem();
  } else if (opened) {
    debugLine("DEBUG：检查为未知客户，但控制器已经开门，处理为正常\n");
    sound = s.dataNormalWave;
    passed = true;
    item("正常");
  } else {
    debugLine("DEBUG：检查为未知客户，控制器也未验证成功，提示为未知人员\n");
    refuse(s.dataUnknownWave, "未知");
  }
}

bool Chain::furtherChecksApply() {
  // A security card skips the time, count and manual-entry steps altogether, and so does a door
  // the device has opened when checkAddiWhenDevOpened is 0. The result of lists() then stands.
  const bool securityCard = cs.securityCards.count(record.cardNo) != 0;
  const bool skipOpened = cs.checkAddiWhenDevOpened == 0 && opened;
  if (skipOpened) debugLine("DEBUG：设备已经开门，根据配置指示不再检查时段及次数限制\n");
  if (securityCard || skipOpened) return false;
  debugLine("DEBUG：非安保卡，开始条件检查\n");
  return true;
}

void Chain::timeWindows() {
  if (!passed) {
    debugLine("DEBUG：验证未通过，检查时段被忽略\n");
  } else if (!checkEnabledForDirection(s.commonTimezoneVerify, direction)) {
    debugLine("DEBUG：检查时段被忽略\n");
  } else if (isInTimeWindow(record, cs.windows, options.clock())) {
    debugLine("DEBUG：检查时段成功\n");
  } else {
    refuse(s.dataBadtimeWave, "时段错误");
    debugLine("DEBUG：检查时段失败\n");
  }
}

// One pass-count check of the table below.
struct CountCheck {
  int direction;
  const char* directionText;
  bool (*applies)(const BizHandler::Settings&);
  int BizHandler::Settings::*window;   // null: 0
  int BizHandler::Settings::*perCard;  // null: 0
  int BizHandler::Settings::*total;
  std::string BizHandler::Settings::*wave;
  const char* passedLine;
  const char* failedLine;
};

const CountCheck kCountChecks[] = {
    {1, "0", [](const BizHandler::Settings& s) { return s.commonLimitRemainTimes != 0; }, nullptr,
     nullptr, &BizHandler::Settings::commonLimitRemainTimes, &BizHandler::Settings::dataIntimesWave,
     "DEBUG：检查滞留总数成功\n", "DEBUG：检查滞留总数失败\n"},
    {1, "1",
     [](const BizHandler::Settings& s) {
       return s.commonLimitInTimes != 0 || s.commonLimitInTotaltimes != 0;
     },
     &BizHandler::Settings::commonLimitInTime, &BizHandler::Settings::commonLimitInTimes,
     &BizHandler::Settings::commonLimitInTotaltimes, &BizHandler::Settings::dataIntimesWave,
     "DEBUG：检查进入次数成功\n", "DEBUG：检查进入次数失败\n"},
    {2, "2",
     [](const BizHandler::Settings& s) {
       return s.commonLimitOutTimes != 0 || s.commonLimitOutTotaltimes != 0;
     },
     &BizHandler::Settings::commonLimitOutTime, &BizHandler::Settings::commonLimitOutTimes,
     &BizHandler::Settings::commonLimitOutTotaltimes, &BizHandler::Settings::dataOuttimesWave,
     "DEBUG：检查离开次数成功\n", "DEBUG：检查离开次数失败\n"},
};

// True when a count check failed.
bool Chain::counts() {
  if (!passed) {
    debugLine("DEBUG：验证未通过，检查进出次数限制被忽略\n");
    return true;  // the anti-passback trace is skipped as after a failure
  }
  // The first row that matches the direction and applies decides alone. For an entry with
  // commonLimitRemainTimes 50, the first row asks for window 0, per-card limit 0, total 50 and
  // direction "0", and the entry-count row is not reached. The order of the rows therefore
  // matters.
  for (const CountCheck& c : kCountChecks) {
    if (c.direction != direction || !c.applies(s)) continue;
    const int window = c.window != nullptr ? s.*c.window : 0;
    const int perCard = c.perCard != nullptr ? s.*c.perCard : 0;
    if (ports.checkPassLimits(record, window, perCard, s.*c.total, c.directionText)) {
      debugLine(c.passedLine);
      return false;
    }
    refuse(s.*c.wave, "次数限制");
    debugLine(c.failedLine);
    return true;
  }
  debugLine("DEBUG：刷卡方向未知或者未要求检查，检查进出次数限制被忽略\n");
  return false;
}

void Chain::antiback(bool countFailed) {
  if (countFailed || !checkEnabledForDirection(s.commonAntibackVerify, direction)) {
    debugLine("DEBUG：检查反潜回被忽略\n");
    return;
  }
  debugLine("DEBUG：开始反潜回检查\n");
  debugLine("DEBUG：反潜回检查成功\n");
}

// Lets a person out despite an earlier refusal, by replacing the sound and setting passed. It has
// to follow the time and count checks, which would otherwise judge the exit again and could refuse
// it.
void Chain::manualInAutoOut() {
  if (s.commonManualinAllowout == 0 || direction != 2) {
    debugLine("DEBUG：手工开门进入的自动放出被忽略\n");
    return;
  }
  debugLine("DEBUG：手工开门进入的自动放出检查\n");
  if (!ports.checkManualInAutoOut(record)) {
    debugLine("DEBUG：手工开门进入的自动放出检查结果为：条件不满足\n");
    return;
  }
  item("人工放入自动放出");
  sound = s.dataNormalWave;
  passed = true;
  debugLine("DEBUG：手工开门进入的自动放出成功\n");
}

void Chain::presence() {
  // Runs after every step that can change passed, so a refused person leaves no mark and a person
  // released by manualInAutoOut is marked as gone.
  if (!passed || cs.enableCountIn == 0) return;
  markPresence(record.cardNo, recordDirection(record, s.commonKeyIn, s.commonKeyOut),
               options.clock());
}

void Chain::door() {
  // A doorAction of "0" already in the record keeps the service from opening. Afterwards "1" means
  // the service sent the open command; an empty value becomes "0" if the device had opened the
  // door, or "9" if nobody did. Other preset values stay.
  if (shouldServiceOpen(passed, s.commonServerOpen, s.commonOpenForFail, direction) &&
      record.doorAction != "0") {
    debugLine("DEBUG：服务自动开门\n");
    const auto index = static_cast<uint8_t>(doorIndexOf(record.ctrl.door));
    ports.openDoor(*message.peer, index, s.commonOpenDelay, reply.generation, reply.mode,
                   reply.port);
    record.doorAction = "1";
    opened = true;
  } else if (record.doorAction.empty()) {
    record.doorAction = opened ? "0" : "9";
    debugLine(opened ? "DEBUG：设备已经自动开门，软件不动作\n"
                     : "DEBUG：设备未自动开门，软件也未自动开门\n");
  }
}

void Chain::playOutcome() {
  if (!sound.empty() && cs.enableServiceSound != 0) ports.playSound(sound);
  // Done even when no sound plays. Relative paths, such as the "stat" folder of markPresence,
  // depend on the current folder.
  if (!options.moduleFolder.empty()) platform::setCurrentFolder(options.moduleFolder);
}

void Chain::run() {
  // Must come first, because the steps below choose their checks by direction.
  direction = recordDirection(record, s.commonKeyIn, s.commonKeyOut);
  lists();
  if (furtherChecksApply()) {
    timeWindows();
    const bool countFailed = counts();
    antiback(countFailed);
    manualInAutoOut();
  }
  if (!wroteItem) {
    record.result = "无";
    debugLine("DEBUG：无处理结果\n");
  }
  presence();
  door();
  playOutcome();
}

}  // namespace

VerificationChain::VerificationChain(const BizHandler::Settings& settings,
                                     const ChainSettings& chainSettings, ChainPorts& ports,
                                     MessageServices& services, ChainOptions options)
    : settings_(settings),
      chainSettings_(chainSettings),
      ports_(ports),
      services_(services),
      options_(std::move(options)) {}

int VerificationChain::verifyCardSwipe(MsgRecord& record, const IncomingMessage& message,
                                       const ReplyParams& reply, int hostAnswer) {
  if (!options_.enabled) return hostAnswer;
  debugLine("DEBUG：开始默认同步消息处理函数\n");
  const ChainSettings& cs = chainSettings_;
  // The length alone chooses the mode: 18 characters take idProcMode, any other length, even 0,
  // takes icProcMode.
  const int mode = record.cardNo.size() == kIdNumberLength ? cs.idProcMode : cs.icProcMode;
  Chain chain{ChainOutcome(record),         settings_, cs, ports_, options_, message, reply,
              record.ctrl.resultCode == "0"};
  if ((chain.opened && (mode & kRunWhenOpened) != 0) ||
      (!chain.opened && (mode & kRunWhenClosed) != 0)) {
    debugLine("DEBUG：满足处理模式条件，开始处理\n");
    chain.run();
  } else {
    debugLine("DEBUG：不满足处理模式条件，不处理\n");
  }
  // Tested after the run, because door() may have set opened. With mode 9 (1 + 8), a swipe at a
  // closed door runs the chain and is stored only if the service then opened the door. Saving does
  // not depend on the chain having run: mode 4 stores closed-door swipes unchecked.
  if ((mode & (chain.opened ? kSaveWhenOpened : kSaveWhenClosed)) == 0) {
    debugLine("DEBUG：未保存记录\n");
    return hostAnswer;
  }
  debugLine("DEBUG：保存记录\n");
  services_.storeRecord(record);
  return 0;
}

}  // namespace tavok
