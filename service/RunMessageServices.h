#pragma once
#include "service/MessageServices.h"

namespace tavok {

class BizHandler;
class KnownGlobalIds;
class SyncRightManager;

// The run's MessageServices: records to the service's record storage
// (BizHandler::storeRecord), rights to the rights manager, connection
// checks to the known controller ids (known), speech to the speech output.
// Any thread.
class RunMessageServices final : public MessageServices {
 public:
  RunMessageServices(BizHandler& storage, SyncRightManager& rights, KnownGlobalIds& known);

  void storeRecord(const MsgRecord& record) override;
  int getRights(const std::string& text, std::vector<uint8_t>& packet) override;
  int ackRights(const std::string& text) override;
  void learnGlobalId(const std::string& text) override;
  void speak(const std::string& text) override;

 private:
  BizHandler& storage_;
  SyncRightManager& rights_;
  KnownGlobalIds& known_;
};

}  // namespace tavok
