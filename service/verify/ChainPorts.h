#pragma once
#include <ace/INET_Addr.h>

#include <cstdint>
#include <string>

namespace tavok {

class BizHandler;
class MsgRecord;

// What the card-swipe chain calls outside itself: the list and database
// checks, the open-door answer and the outcome sound. One process-wide
// instance; tests may put a recording one in its place.
class ChainPorts {
 public:
  virtual ~ChainPorts() = default;
  virtual bool isBlack(BizHandler& biz, const MsgRecord& record) = 0;
  virtual bool isWhite(BizHandler& biz, MsgRecord& record, const ACE_INET_Addr& peer,
                       bool isUdp) = 0;
  virtual std::string fillFromUserTable(BizHandler& biz, MsgRecord& record) = 0;
  virtual bool checkPassLimits(BizHandler& biz, const MsgRecord& record, int windowSeconds,
                               int perCardLimit, int totalLimit, const std::string& direction) = 0;
  virtual bool checkManualInAutoOut(BizHandler& biz, const MsgRecord& record) = 0;
  virtual void openDoor(const ACE_INET_Addr& peer, uint8_t doorIndex, int32_t openMs,
                        int generation, int mode, int port) = 0;
  virtual void playSound(const std::string& path) = 0;
};

ChainPorts& chainPorts();
// Test hook, not exported: null restores the process-wide one.
void setChainPortsForTests(ChainPorts* ports);

}  // namespace tavok
