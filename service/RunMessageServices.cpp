#include "service/RunMessageServices.h"

#include "service/lists/OneTimeWhiteList.h"
#include "service/rights/SyncRightManager.h"
#include "service/services.h"
#include "utility/devices/SpeechOutput.h"

namespace tavok {

RunMessageServices::RunMessageServices(BizHandler& storage, SyncRightManager& rights,
                                       KnownGlobalIds& known)
    : storage_(storage), rights_(rights), known_(known) {}

void RunMessageServices::storeRecord(const MsgRecord& record) { storage_.storeRecord(record); }

int RunMessageServices::getRights(const std::string& text, std::vector<uint8_t>& packet) {
  return rights_.getRights(text, packet);
}

int RunMessageServices::ackRights(const std::string& text) { return rights_.ackRights(text); }

void RunMessageServices::learnGlobalId(const std::string& text) { known_.learn(text); }

void RunMessageServices::speak(const std::string& text) { speakText(text, -1, -1, false); }

}  // namespace tavok
