#pragma once
#include <memory>

#include "service/services.h"
#include "service/verify/ChainPorts.h"
#include "service/verify/DatabaseChecks.h"
#include "utility/devices/SoundPlayer.h"

namespace tavok {

class BlackListCheck;
class KeySet;
class UserTable;
class WhiteListCheck;

// The run's ChainPorts: the list checks with the run's hand-over slots, the
// database checks, the open-door frame to the controller and the sound
// player. Holds references to what it is given; they outlive it. Any
// thread.
class RunChainPorts final : public ChainPorts {
 public:
  // The list checks, the user table, and the slots their freshly loaded
  // sets wait in (BizHandler::pendingWhite, pendingBlack; guarded by the
  // list lock).
  struct Lists {
    WhiteListCheck& white;
    BlackListCheck& black;
    const UserTable& users;
    std::shared_ptr<const KeySet>& pendingWhite;
    std::shared_ptr<const KeySet>& pendingBlack;
  };

  // devAdminPort: [net] dev-admin-port, where a forwarded online answer
  // goes; sound: whether the chain's sounds play.
  RunChainPorts(const BizHandler::Settings& settings, Lists lists, int devAdminPort,
                const SoundFileSettings& sound);

  bool isBlack(const MsgRecord& record) override;
  bool isWhite(MsgRecord& record, const ACE_INET_Addr& peer, bool isUdp) override;
  std::string fillFromUserTable(MsgRecord& record) override;
  bool checkPassLimits(const MsgRecord& record, int windowSeconds, int perCardLimit, int totalLimit,
                       const std::string& direction) override;
  bool checkManualInAutoOut(const MsgRecord& record) override;
  void openDoor(const ACE_INET_Addr& peer, uint8_t doorIndex, int32_t openMs, int generation,
                int mode, int port) override;
  void playSound(const std::string& path) override;

 private:
  const BizHandler::Settings& settings_;
  const Lists lists_;
  const int devAdminPort_;
  const DatabaseChecks database_;
  const SoundFileSettings sound_;
};

}  // namespace tavok
