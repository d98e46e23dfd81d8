#include "service/ServiceContext.h"

#include "service/OnceReadSettings.h"
#include "service/messages/ProcessorSettings.h"
#include "service/rights/SyncRightManager.h"
#include "service/verify/ListChecks.h"

namespace tavok {

namespace {

ChainOptions chainOptions(const BizHandler& biz) {
  ChainOptions options;
  options.moduleFolder = biz.moduleFolder;
  options.enabled = biz.syncMsgHandlerEnabled != 0;
  return options;
}

MessageProcessor::Options processorOptions(const BizHandler& biz,
                                           AllocIdResponseTemplate& allocIdResponse) {
  MessageProcessor::Options options;
  options.report = biz.reportHandler;
  options.sync = biz.syncHandler;
  options.devAdminPort = biz.netDevAdminPort;
  options.own = processorSettings();
  options.allocIdResponse = &allocIdResponse;
  options.users = biz.lists.userLookup();
  return options;
}

}  // namespace

ServiceContext::ServiceContext(BizHandler& biz, const ChainSettings& chainSettings)
    : settings_(biz.settings),
      ports_(settings_,
             {biz.lists.white(), biz.lists.black(), biz.lists.userTable(), biz.pendingWhite,
              biz.pendingBlack},
             biz.netDevAdminPort, biz.onceRead().sound),
      services_(biz, SyncRightManager::instance(), biz.lists.globalIds()),
      chain_(settings_, chainSettings, ports_, services_, chainOptions(biz)),
      localIdCard_(settings_, chainSettings, ports_, services_, chainOptions(biz)),
      processor_(settings_, biz.reportParser(), processorOptions(biz, allocIdResponse_), services_,
                 chain_),
      messages_(processor_, biz.msgPool) {}

}  // namespace tavok
