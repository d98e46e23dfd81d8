#include "service/verify/WhiteListCheck.h"

#include <algorithm>

#include "platform/Profile.h"
#include "service/lists/UserTable.h"
#include "service/verify/DatabaseChecks.h"
#include "service/verify/OnlineCheck.h"
#include "utility/config/Config.h"
#include "utility/config/ProcessSettings.h"
#include "utility/log/LogEscape.h"
#include "utility/log/RunLog.h"
#include "utility/net/SendPath.h"
#include "utility/parsing/MsgRecord.h"
#include "utility/text/TextHelpers.h"

namespace tavok {

namespace {

constexpr std::size_t kIdNumberLength = 18;
// Below this size the repeat table is not swept at all.
constexpr std::size_t kFirstPrune = 4096;

void debugLine(const char* line) {
  if (debugOutput()) writeLogLine("%s", line);
}

bool isUnsetPeer(const ACE_INET_Addr& peer) {
  return peer.get_ip_address() == 0 && peer.get_port_number() == 0;
}

}  // namespace

bool WhiteListCheck::Services::checkOnline(const BizHandler::Settings& settings,
                                           const MsgRecord& record, const std::string& url,
                                           const std::string& flag, std::string& answer) {
  OnlineOptions options = onlineOptions(settings);
  options.signedTexts = signedTexts_;
  return tavok::checkOnline(options, record, url, flag, answer);
}

std::string WhiteListCheck::Services::lookupSerial(const std::string& cardNo) {
  return lookupApp1Serial(cardNo);
}

void WhiteListCheck::Services::forward(const std::string& text, const ACE_INET_Addr& peer,
                                       bool isUdp, int devAdminPort) {
  if (isUnsetPeer(peer)) return;
  sendByMode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), peer,
             isUdp ? kSendByConnectionOrDatagram : kSendByConnection, devAdminPort);
}

WhiteListCheck::WhiteListCheck(std::mutex& listLock, const UserTable& users,
                               std::unique_ptr<Services> services, std::string usedSerials,
                               CheckClockFn clock)
    : listLock_(listLock),
      users_(users),
      services_(services ? std::move(services) : std::make_unique<Services>()),
      clock_(clock),
      serials_([this](const std::string& card) { return services_->lookupSerial(card); },
               std::move(usedSerials)) {}

// Every swipe that passes refreshes its entry. Entries older than the
// window can never decide again (the window is fixed for the run), so they
// are dropped when the table has doubled since the last sweep.
bool WhiteListCheck::passesRepeatWindow(const std::string& cardNo, int windowSeconds) {
  const int64_t now = clock_();
  std::lock_guard<std::mutex> lock(repeatMutex_);
  auto [entry, added] = lastPass_.try_emplace(cardNo, 0);
  if (!added && entry->second + windowSeconds > now) return false;
  entry->second = now;
  if (lastPass_.size() > std::max(pruneAt_, kFirstPrune)) {
    std::erase_if(lastPass_, [&](const auto& e) { return e.second + windowSeconds <= now; });
    pruneAt_ = lastPass_.size() * 2;
  }
  return true;
}

bool WhiteListCheck::listed(const BizHandler::Settings& s, MsgRecord& record, const KeySet& set) {
  const std::string& number = record.cardNo;
  bool pass = false;
  if (s.commonAllowAllId != 0 && number.size() == kIdNumberLength) {
    pass = true;
    debugLine("DEBUG：所有身份证都算白名单，验证通过\n");
  }
  if (s.commonAllowAllIc != 0) {
    pass = true;
    debugLine("DEBUG：所有IC卡都算白名单，验证通过\n");
  }
  if (!number.empty() && set.contains(number)) {
    pass = true;
    debugLine("DEBUG：白名单中有当前卡号，验证通过\n");
    if (s.commonFillNbr2memo != 0) record.remark = users_.field(number, 1);
  }
  if (!record.name.empty() && set.contains(record.name)) {
    pass = true;
    debugLine("DEBUG：白名单中有当前姓名，验证通过\n");
  }
  if (number.size() == kIdNumberLength) {
    for (const std::string& prefix : splitText(s.commonWhitePrefix, ";")) {
      if (number.compare(0, prefix.size(), prefix) != 0) continue;
      pass = true;
      debugLine("DEBUG：身份证号码前缀在白名单前缀列表中\n");
    }
  }
  return pass;
}

bool WhiteListCheck::isWhite(const Run& run, MsgRecord& record, const ACE_INET_Addr& peer,
                             bool isUdp) {
  const BizHandler::Settings& s = run.settings;
  std::unique_lock<std::mutex> held(listLock_, std::try_to_lock);
  if (held.owns_lock() && run.pending) {
    active_.replace(std::move(run.pending));
    held.unlock();
  }
  if (s.commonNotAllowRepeatTime != 0 &&
      !passesRepeatWindow(record.cardNo, s.commonNotAllowRepeatTime)) {
    if (debugOutput())
      writeLogLine("DEBUG：%d秒内不允许重复刷卡，验证失败\n", s.commonNotAllowRepeatTime);
    return false;
  }
  if (appId() == 1) {
    const bool pass = serials_.check(record) == 0;
    debugLine(pass ? "DEBUG：应用白名单检查返回直接成功，验证通过\n"
                   : "DEBUG：应用白名单检查返回直接失败，验证失败\n");
    return pass;
  }
  bool pass = listed(s, record, active_.current());
  std::string answer;
  if (!s.commonOnlineUrl.empty() || s.app5Enabled != 0) {
    if (services_->checkOnline(s, record, s.commonOnlineUrl, s.commonOnlineSuccessFlag, answer))
      pass = true;
  }
  if (!answer.empty() && readSettingInt(onlineAnswerSettingKeys()[0].place, 0) != 0) {
    services_->forward(std::string(kOnlineAnswerMarker) + "=>" + answer, peer, isUdp,
                       run.devAdminPort);
    if (debugOutput())
      writeLogLine("DEBUG：HTTP实时在线验证返回数据已经转发给控制板=%s\n",
                   escapeControlBytes(answer).c_str());
    return false;
  }
  if (pass && s.commonAllowEffTime != 0) {
    pass = isUserEntryEffective(users_, record, clock_());
    if (!pass) debugLine("DEBUG：白名单有效期检查失败\n");
  }
  return pass;
}

bool isUserEntryEffective(const UserTable& users, const MsgRecord& record, int64_t nowSeconds) {
  const std::string now = localTimeText(nowSeconds, "%Y-%m-%d %H:%M:%S");
  const auto [from, until] = users.validity(record.cardNo);
  if (!from.empty() && from > now) return false;
  if (!until.empty() && until < now) return false;
  return true;
}

std::string fillFromUserTable(const UserTable& users, MsgRecord& record) {
  record.ctrl.userField15 = users.field(record.cardNo, 15);
  record.ctrl.userField9 = users.field(record.cardNo, 9);
  return users.field(record.cardNo, 14);
}

namespace {
constexpr SettingKey<OnlineAnswerSettings> kAnswerRows[] = {
    intKey(SettingAt{SettingMoment::EachCall, SettingFile::Module}, "common", "online-rsp-handler",
           0, &OnlineAnswerSettings::onlineRspHandler),
};
}  // namespace

std::span<const SettingKey<OnlineAnswerSettings>> onlineAnswerSettingKeys() { return kAnswerRows; }

}  // namespace tavok
