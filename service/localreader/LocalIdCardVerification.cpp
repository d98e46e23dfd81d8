#include "service/localreader/LocalIdCardVerification.h"

#include <ace/INET_Addr.h>

#include <utility>

#include "platform/Paths.h"
#include "service/MessageServices.h"
#include "service/verify/ChainDecisions.h"
#include "service/verify/ChainOutcome.h"
#include "service/verify/ChainPorts.h"
#include "service/verify/ChainSettings.h"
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
  const BizHandler::Settings& s;
  const ChainSettings& cs;
  ChainPorts& ports;
  const ChainOptions& options;
  int direction = 0;

  // Black, else white, else unknown. The white check gets the empty peer
  // (0.0.0.0:0): there is no controller to forward an online answer to.
  void lists() {
    if (!checkEnabledForDirection(s.commonServerVerify, direction)) return;
    const ACE_INET_Addr noPeer(static_cast<u_short>(0), static_cast<ACE_UINT32>(INADDR_ANY));
    if (ports.isBlack(record)) {
      refuse(s.dataBlackWave, "黑名单");
    } else if (ports.isWhite(record, noPeer, true)) {
      sound = s.dataNormalWave;
      item("正常");
    } else {
      refuse(s.dataUnknownWave, "未知");
    }
  }
  void timeWindows() {
    if (!passed || !checkEnabledForDirection(s.commonTimezoneVerify, direction)) return;
    if (!isInTimeWindow(record, cs.windows, options.clock())) refuse(s.dataBadtimeWave, "时段错误");
  }
  // Whatever the pass flag; a refusal keeps the sound already chosen.
  void counts() {
    for (const LocalCount& c : kLocalCounts) {
      if (c.direction != direction || (s.*c.perCard == 0 && s.*c.total == 0)) continue;
      if (!ports.checkPassLimits(record, s.*c.window, s.*c.perCard, s.*c.total, c.directionText))
        item("次数限制");
      return;
    }
  }
  void manualInAutoOut() {
    if (s.commonManualinAllowout == 0 || direction != 2) return;
    if (!ports.checkManualInAutoOut(record)) return;
    item("人工放入自动放出");
    sound = s.dataNormalWave;
  }
  void playOutcome() {
    if (!sound.empty() && cs.enableServiceSound != 0) ports.playSound(sound);
    if (!options.moduleFolder.empty()) platform::setCurrentFolder(options.moduleFolder);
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

LocalIdCardVerification::LocalIdCardVerification(const BizHandler::Settings& settings,
                                                 const ChainSettings& chainSettings,
                                                 ChainPorts& ports, MessageServices& services,
                                                 ChainOptions options)
    : settings_(settings),
      chainSettings_(chainSettings),
      ports_(ports),
      services_(services),
      options_(std::move(options)) {}

int LocalIdCardVerification::verify(const IdCardInfo* card, const std::string& infoText,
                                    const std::string& photoPath) {
  (void)photoPath;  // the record's photo is looked up by its number at storage
  if (card == nullptr) return -1;
  MsgRecord record = MsgRecord::fromLocalIdCard(*card, infoText);
  LocalChain chain{ChainOutcome(record), settings_, chainSettings_, ports_, options_};
  chain.run();
  services_.storeRecord(record);
  return 0;
}

}  // namespace tavok
