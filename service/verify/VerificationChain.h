#pragma once

namespace tavok {

class BizHandler;
class MsgRecord;
struct IncomingMessage;
struct ReplyParams;

// The card-swipe verification chain: given a card-swipe record the host has
// been told of (hostAnswer is the host's answer to that report, -1 when no
// report hook is set), runs the chain as the processing mode allows (lists,
// time windows, pass counts, manual entry with automatic exit), writes the
// result items and the door action, opens the door when configured, plays
// the outcome sound, hands the record over for saving when the mode says
// so, and returns the host's answer as the acknowledgement sees it (0 once
// the record was saved). With BizHandler::syncMsgHandlerEnabled 0 it
// leaves everything alone. Any thread.
int verifyCardSwipe(BizHandler& biz, MsgRecord& record, const IncomingMessage& message,
                    const ReplyParams& reply, int hostAnswer);

}  // namespace tavok
