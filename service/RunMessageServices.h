#pragma once
#include "service/MessageServices.h"

namespace tavok {

class BizHandler;
class SyncRightManager;

// The run's MessageServices: records to the service's record storage
// (BizHandler::storeRecord), rights to the rights manager, connection
// checks to the network white list's device ids, speech to the speech
// output. Any thread.
class RunMessageServices final : public MessageServices {
 public:
  RunMessageServices(BizHandler& storage, SyncRightManager& rights);

  void storeRecord(const MsgRecord& record) override;
  int getRights(const std::string& text, std::vector<uint8_t>& packet) override;
  int ackRights(const std::string& text) override;
  void learnGlobalId(const std::string& text) override;
  void speak(const std::string& text) override;

 private:
  BizHandler& storage_;
  SyncRightManager& rights_;
};

}  // namespace tavok
