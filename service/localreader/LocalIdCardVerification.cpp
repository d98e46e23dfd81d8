// BizHandler::verifyLocalIdCard: the reduced card-swipe chain for a document
// read by the reader attached to this computer. There is no controller
// behind it: no processing mode, no security cards, no door, no answer, no
// host report and no debug lines; the record is stored in every case.
#include <ace/INET_Addr.h>

#include "platform/Paths.h"
#include "service/MessageServices.h"
#include "service/services.h"
#include "service/verify/ChainDecisions.h"
#include "service/verify/ChainOutcome.h"
#include "service/verify/ChainPorts.h"
#include "service/verify/ChainSettings.h"
#include "service/verify/CheckClock.h"
#include "utility/parsing/IdCardInfo.h"
#include "utility/parsing/MsgRecord.h"

namespace tavok {

namespace {

// One pass-count check: the direction it applies to and its settings.
struct LocalCount {
  int direction;
  const char* directionText;
  int BizHandler::Settings::*window;
  int BizHandler::Settings::*perCard;
  int BizHandler::Settings::*total;
};

constexpr LocalCount kLocalCounts[] = {
    {1, "1", &BizHandler::Settings::commonLimitInTime, &BizHandler::Settings::commonLimitInTimes,
     &BizHandler::Settings::commonLimitInTotaltimes},
    {2, "2", &BizHandler::Settings::commonLimitOutTime, &BizHandler::Settings::commonLimitOutTimes,
     &BizHandler::Settings::commonLimitOutTotaltimes},
};

// One document's way through the reduced chain; everything lives in the
// call.
struct LocalChain : ChainOutcome {
  BizHandler& biz;
  const BizHandler::Settings& s;
  const ChainSettings& cs;
  ChainPorts& ports;
  int direction = 0;

  // Black, else white, else unknown. The white check gets the empty peer
  // (0.0.0.0:0): there is no controller to forward an online answer to.
  void lists() {
    if (!checkEnabledForDirection(s.commonServerVerify, direction)) return;
    const ACE_INET_Addr noPeer(static_cast<u_short>(0), static_cast<ACE_UINT32>(INADDR_ANY));
    if (ports.isBlack(biz, record)) {
      refuse(s.dataBlackWave, "黑名单");
    } else if (ports.isWhite(biz, record, noPeer, true)) {
      sound = s.dataNormalWave;
      item("正常");
    } else {
      refuse(s.dataUnknownWave, "未知");
    }
  }
  void timeWindows() {
    if (!passed || !checkEnabledForDirection(s.commonTimezoneVerify, direction)) return;
    if (!isInTimeWindow(record, cs.windows, checkClockSeconds()))
      refuse(s.dataBadtimeWave, "时段错误");
  }
  // Whatever the pass flag; a refusal keeps the sound already chosen.
  void counts() {
    for (const LocalCount& c : kLocalCounts) {
      if (c.direction != direction || (s.*c.perCard == 0 && s.*c.total == 0)) continue;
      if (!ports.checkPassLimits(biz, record, s.*c.window, s.*c.perCard, s.*c.total,
                                 c.directionText))
        item("次数限制");
      return;
    }
  }
  void manualInAutoOut() {
    if (s.commonManualinAllowout == 0 || direction != 2) return;
    if (!ports.checkManualInAutoOut(biz, record)) return;
    item("人工放入自动放出");
    sound = s.dataNormalWave;
  }
  void playOutcome() {
    if (!sound.empty() && cs.enableServiceSound != 0) ports.playSound(sound);
    if (!biz.moduleFolder.empty()) platform::setCurrentFolder(biz.moduleFolder);
  }
  void run() {
    direction = recordDirection(record, s.commonKeyIn, s.commonKeyOut);
    lists();
    timeWindows();
    counts();
    manualInAutoOut();
    if (!wroteItem) record.result = "无";
    playOutcome();
  }
};

}  // namespace

int BizHandler::verifyLocalIdCard(const IdCardInfo* card, const std::string& infoText,
                                  const std::string& photoPath) {
  (void)photoPath;  // the record's photo is looked up by its number at storage
  if (card == nullptr) return -1;
  MsgRecord record = MsgRecord::fromLocalIdCard(*card, infoText);
  LocalChain chain{ChainOutcome(record), *this, settings, chainSettings(), chainPorts()};
  chain.run();
  messageServices().storeRecord(*this, record);
  return 0;
}

}  // namespace tavok
