#include "service/verify/ListChecks.h"

#include "service/lists/ListRebuild.h"
#include "service/services.h"

namespace tavok {

ListChecks::ListChecks() : white_(listLock_), black_(listLock_) {}

// BizHandler's list functions, under the names the verification chain uses.

void BizHandler::rebuildLists() {
  tavok::rebuildLists(lists.listLock(), settings, pendingWhite, pendingBlack);
}

bool BizHandler::isWhite(MsgRecord& record, const ACE_INET_Addr& peer, bool isUdp) {
  return lists.white().isWhite({settings, pendingWhite, netDevAdminPort}, record, peer, isUdp);
}

bool BizHandler::isBlack(const MsgRecord& record) {
  return lists.black().isBlack(settings, pendingBlack, record);
}

std::string BizHandler::fillFromUserTable(MsgRecord& record) {
  return tavok::fillFromUserTable(record);
}

}  // namespace tavok
