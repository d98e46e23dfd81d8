#pragma once
#include <ace/INET_Addr.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>

#include "service/lists/ActiveList.h"
#include "service/services.h"
#include "service/verify/BusinessSerial.h"
#include "service/verify/CheckClock.h"
#include "utility/config/SettingKey.h"

namespace tavok {

class MsgRecord;
class OnlineSignedTexts;
class UserTable;

// The fixed marker the controllers expect before a forwarded online answer
// ("<marker>=><answer>"); matched to the controller firmware, change it
// nowhere else.
inline constexpr char kOnlineAnswerMarker[] = "A5E1C07B39D24F6E8B1C5D0F27A94E63";

// The white-list check behind BizHandler::isWhite, in this order:
//  1. a freshly loaded white set is adopted when the list lock can be had
//     without waiting (the lock is then let go at once; got with nothing
//     pending, it is kept to the end of the check, online exchange
//     included);
//  2. [common] not-allow-repeat-time: a card that passed this step within
//     the window fails;
//  3. application 1: the business-serial rule alone decides;
//  4. allow-all-id (18-character numbers) and allow-all-ic (every record),
//     the number in the set (field 1 of its user-table entry into remark
//     with fill-nbr2memo), the name in the set, and for 18-character numbers
//     the white-prefix list set the pass;
//  5. the online check, when an online address is configured or the signed
//     request is on, sets it too;
//  6. with [common] online-rsp-handler (read at each check), a non-empty
//     online answer goes to the controller after kOnlineAnswerMarker and
//     "=>", and the check fails;
//  7. with allow-eff-time, a pass also needs the user-table validity period.
// All members: any thread.
class WhiteListCheck {
 public:
  // What the check asks of the rest of the service; tests give their own.
  class Services {
   public:
    Services() = default;
    // signedTexts: the signed request's texts as the list checks keep them.
    explicit Services(OnlineSignedTexts& signedTexts) : signedTexts_(&signedTexts) {}
    virtual ~Services() = default;
    // The online check with the settings' online mode and timeout.
    virtual bool checkOnline(const BizHandler::Settings& settings, const MsgRecord& record,
                             const std::string& url, const std::string& flag, std::string& answer);
    virtual std::string lookupSerial(const std::string& cardNo);
    // The forwarded answer, with the controllers' admin port; nothing for
    // the unset peer 0.0.0.0:0.
    virtual void forward(const std::string& text, const ACE_INET_Addr& peer, bool isUdp,
                         int devAdminPort);

   private:
    OnlineSignedTexts* signedTexts_ = nullptr;  // null: read at each signed check
  };

  // What one check reads of the run.
  struct Run {
    const BizHandler::Settings& settings;
    // A freshly loaded white set waiting to be adopted. Guarded by the
    // list lock.
    std::shared_ptr<const KeySet>& pending;
    int devAdminPort;  // [net] dev-admin-port, for the forwarded answer
  };

  // listLock: the list lock, only ever tried; users: the user table of
  // fill-nbr2memo and the validity period; usedSerials: the used-serial
  // file of the business-serial rule; clock: the repeat window's and the
  // validity period's.
  WhiteListCheck(std::mutex& listLock, const UserTable& users,
                 std::unique_ptr<Services> services = nullptr,
                 std::string usedSerials = "已使用流水.txt",
                 CheckClockFn clock = checkClockSeconds);

  bool isWhite(const Run& run, MsgRecord& record, const ACE_INET_Addr& peer, bool isUdp);
  // The business-serial rule alone: 0 pass, 1 refuse.
  int checkBusinessSerial(const MsgRecord& record) { return serials_.check(record); }
  std::shared_ptr<const KeySet> activeSet() const { return active_.snapshot(); }

 private:
  bool passesRepeatWindow(const std::string& cardNo, int windowSeconds);
  bool listed(const BizHandler::Settings& s, MsgRecord& record, const KeySet& set);

  std::mutex& listLock_;
  const UserTable& users_;
  const std::unique_ptr<Services> services_;
  const CheckClockFn clock_;
  ActiveList active_;
  BusinessSerialRule serials_;
  std::mutex repeatMutex_;
  // Card number -> the time of its last swipe that passed the repeat test.
  std::unordered_map<std::string, int64_t> lastPass_;  // Guarded by repeatMutex_.
  std::size_t pruneAt_ = 0;                            // Guarded by repeatMutex_.
};

// User-table fields 15 and 9 of the card into the record; returns field 14
// (BizHandler::fillFromUserTable forwards here).
std::string fillFromUserTable(const UserTable& users, MsgRecord& record);

// False when the person's user-table entry has a valid-from time after now
// (seconds since the epoch) or a valid-until time before now (texts
// "%Y-%m-%d %H:%M:%S" compared as texts); true otherwise, also without an
// entry.
bool isUserEntryEffective(const UserTable& users, const MsgRecord& record, int64_t now);

// [common] online-rsp-handler of the module folder's config.ini, read at
// each online answer.
struct OnlineAnswerSettings {
  int onlineRspHandler = 0;
};
std::span<const SettingKey<OnlineAnswerSettings>> onlineAnswerSettingKeys();

}  // namespace tavok
