#include "service/verify/VerificationChain.h"

#include "service/IncomingMessage.h"
#include "service/messages/MessageServices.h"
#include "service/services.h"
#include "utility/parsing/MsgRecord.h"
#include "utility/base/RunLog.h"

namespace tavok {

namespace {

void debugLine(const char* line) {
  if (debugOutput()) writeLogLine("%s", line);
}

}  // namespace

int verifyCardSwipe(BizHandler& biz, MsgRecord& record, const IncomingMessage&, const ReplyParams&,
                    int hostAnswer) {
  if (biz.syncMsgHandlerEnabled == 0) return hostAnswer;
  debugLine("DEBUG：开始默认同步消息处理函数\n");
  const bool opened = record.ctrl.resultCode == "0";
  debugLine("DEBUG：满足处理模式条件，开始处理\n");
  if (record.result.empty()) {
    record.result = "无";
    debugLine("DEBUG：无处理结果\n");
  }
  if (record.doorAction.empty()) {
    record.doorAction = opened ? "0" : "9";
    debugLine(opened ? "DEBUG：设备已经自动开门，软件不动作\n" : "DEBUG：设备未自动开门，软件也未自动开门\n");
  }
  debugLine("DEBUG：保存记录\n");
  messageServices().storeRecord(biz, record);
  return 0;
}

}  // namespace tavok
