#pragma once
#include <ace/INET_Addr.h>

#include <cstdint>
#include <string>

namespace tavok {

class MsgRecord;

// What the card-swipe chains call outside themselves: the list and database
// checks, the open-door answer and the outcome sound. The run context holds
// the run's one (ServiceContext.h); tests hand in a recording one.
class ChainPorts {
 public:
  virtual ~ChainPorts() = default;
  virtual bool isBlack(const MsgRecord& record) = 0;
  virtual bool isWhite(MsgRecord& record, const ACE_INET_Addr& peer, bool isUdp) = 0;
  virtual std::string fillFromUserTable(MsgRecord& record) = 0;
  virtual bool checkPassLimits(const MsgRecord& record, int windowSeconds, int perCardLimit,
                               int totalLimit, const std::string& direction) = 0;
  virtual bool checkManualInAutoOut(const MsgRecord& record) = 0;
  virtual void openDoor(const ACE_INET_Addr& peer, uint8_t doorIndex, int32_t openMs,
                        int generation, int mode, int port) = 0;
  virtual void playSound(const std::string& path) = 0;
};

}  // namespace tavok
