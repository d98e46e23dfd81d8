/*
 * Gives the verification chain its outside calls through one replaceable object. The default
 * implementation hands the checks to the BizHandler it is given, and door and sound calls to free
 * functions. An atomic pointer, when set, takes the place of that default.
 */
#include "service/verify/ChainPorts.h"

#include <atomic>

#include "service/services.h"
#include "utility/devices/SoundPlayer.h"
#include "utility/net/SendPath.h"

namespace tavok {

namespace {

class DefaultChainPorts final : public ChainPorts {
 public:
  bool isBlack(BizHandler& biz, const MsgRecord& record) override { return biz.isBlack(record); }
  bool isWhite(BizHandler& biz, MsgRecord& record, const ACE_INET_Addr& peer, bool isUdp) override {
    return biz.isWhite(record, peer, isUdp);
  }
  std::string fillFromUserTable(BizHandler& biz, MsgRecord& record) override {
    return biz.fillFromUserTable(record);
  }
  bool checkPassLimits(BizHandler& biz, const MsgRecord& record, int windowSeconds,
                       int perCardLimit, int totalLimit, const std::string& direction) override {
    return biz.checkPassLimits(record, windowSeconds, perCardLimit, totalLimit, direction);
  }
  bool checkManualInAutoOut(BizHandler& biz, const MsgRecord& record) override {
    return biz.checkManualInAutoOut(record);
  }
  void openDoor(const ACE_INET_Addr& peer, uint8_t doorIndex, int32_t openMs, int generation,
                int mode, int port) override {
    sendOpenDoor(peer, doorIndex, openMs, generation, mode, port);
  }
  // The qualifier is needed: a plain playSound would find this method and call itself without end.
  void playSound(const std::string& path) override { tavok::playSound(path); }
};

// Has no data members, so threads can share it without a lock.
DefaultChainPorts gDefault;
std::atomic<ChainPorts*> gOverride{nullptr};

}  // namespace

ChainPorts& chainPorts() {
  // The pointer is read at each call, so a replacement reaches later callers, while a reference
  // already taken still names the earlier object.
  ChainPorts* ports = gOverride.load();
  return ports != nullptr ? *ports : gDefault;
}

// Only the pointer is kept; the caller must keep the object alive while anyone may use it.
void setChainPortsForTests(ChainPorts* ports) { gOverride.store(ports); }

}  // namespace tavok
