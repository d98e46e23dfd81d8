/*
 * Wires the lists to their checks and lets BizHandler's list functions forward to them. The lock,
 * user table and signed texts stay in the ListChecks object, while BizHandler's settings and
 * pending lists are passed in where a call needs them. Nothing is decided here.
 */
#include "service/verify/ListChecks.h"

#include "service/lists/ListRebuild.h"
#include "service/services.h"

namespace tavok {

// The lambda captures this, so the object must keep its address, which the deleted copy operations
// ensure. The members that the two checks are built from are declared before them and so exist
// first.
ListChecks::ListChecks()
    : userLookup_(
          [this](const std::string& key, int field) { return userTable_.field(key, field); }),
      white_(listLock_, userTable_, std::make_unique<WhiteListCheck::Services>(onlineSignedTexts_)),
      black_(listLock_) {}

// BizHandler's list functions, under the names the verification chain uses.

void BizHandler::rebuildLists(const SoundFileSettings& sound) {
  tavok::rebuildLists(lists.listLock(), lists.userTable(), settings, sound, pendingWhite,
                      pendingBlack);
}

bool BizHandler::checkOnline(const MsgRecord& record, const std::string& onlineUrl,
                             const std::string& successFlag, std::string& answer) {
  OnlineOptions options = onlineOptions(settings);
  options.signedTexts = &lists.onlineSignedTexts();
  return tavok::checkOnline(options, record, onlineUrl, successFlag, answer);
}

bool BizHandler::isWhite(MsgRecord& record, const ACE_INET_Addr& peer, bool isUdp) {
  return lists.white().isWhite({settings, pendingWhite, netDevAdminPort}, record, peer, isUdp);
}

bool BizHandler::isBlack(const MsgRecord& record) {
  return lists.black().isBlack(settings, pendingBlack, record);
}

std::string BizHandler::fillFromUserTable(MsgRecord& record) {
  return tavok::fillFromUserTable(lists.userTable(), record);
}

}  // namespace tavok
