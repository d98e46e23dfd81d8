#pragma once

namespace tavok {

class BizHandler;
class MsgRecord;
struct IncomingMessage;
struct ReplyParams;

// The card-swipe verification chain: given a card-swipe record the host has
// been told of (hostAnswer is the host's answer to that report, -1 when no
// report hook is set), decides the outcome, opens the door when configured,
// hands the record over for saving, and returns the host's answer as the
// acknowledgement sees it (0 once the record was saved).
//
// Until the lists and checks are in place it does what the chain does with
// no verification configured (every direction mask 0, processing mode 15):
// the result is "无", the door action is the controller's ("0" when it
// opened, else "9"), and the record is saved, so the answer becomes 0.
// With BizHandler::syncMsgHandlerEnabled 0 it leaves everything alone.
int verifyCardSwipe(BizHandler& biz, MsgRecord& record, const IncomingMessage& message,
                    const ReplyParams& reply, int hostAnswer);

}  // namespace tavok
