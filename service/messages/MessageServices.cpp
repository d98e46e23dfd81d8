#include "service/MessageServices.h"

#include <atomic>

#include "service/lists/OneTimeWhiteList.h"
#include "service/rights/SyncRightManager.h"
#include "service/services.h"
#include "utility/devices/SpeechOutput.h"

namespace tavok {

namespace {

// Records go to the service's record storage; connection checks teach the
// network white list the controller ids.
class DefaultMessageServices final : public MessageServices {
 public:
  void storeRecord(BizHandler& biz, const MsgRecord& record) override { biz.storeRecord(record); }
  int getRights(const std::string& text, std::vector<uint8_t>& packet) override {
    return SyncRightManager::instance().getRights(text, packet);
  }
  int ackRights(const std::string& text) override {
    return SyncRightManager::instance().ackRights(text);
  }
  // The qualifier is needed: an unqualified call would find this method itself and recurse.
  void learnGlobalId(const std::string& text) override { tavok::learnGlobalId(text); }
  void speak(const std::string& text) override { speakText(text, -1, -1, false); }
};

DefaultMessageServices gDefault;
// Not owned, so the object set here has to outlive its use.
std::atomic<MessageServices*> gOverride{nullptr};

}  // namespace

MessageServices& messageServices() {
  // Loaded once, so the null test and the returned reference use the same pointer even if the
  // override changes in between.
  MessageServices* services = gOverride.load();
  return services != nullptr ? *services : gDefault;
}

void setMessageServicesForTests(MessageServices* services) { gOverride.store(services); }

}  // namespace tavok
