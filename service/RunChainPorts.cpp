#include "service/RunChainPorts.h"

#include "service/verify/BlackListCheck.h"
#include "service/verify/WhiteListCheck.h"
#include "utility/net/SendPath.h"

namespace tavok {

RunChainPorts::RunChainPorts(const BizHandler::Settings& settings, Lists lists, int devAdminPort,
                             const SoundFileSettings& sound)
    : settings_(settings),
      lists_(lists),
      devAdminPort_(devAdminPort),
      database_(settings),
      sound_(sound) {}

bool RunChainPorts::isBlack(const MsgRecord& record) {
  return lists_.black.isBlack(settings_, lists_.pendingBlack, record);
}

bool RunChainPorts::isWhite(MsgRecord& record, const ACE_INET_Addr& peer, bool isUdp) {
  return lists_.white.isWhite({settings_, lists_.pendingWhite, devAdminPort_}, record, peer, isUdp);
}

std::string RunChainPorts::fillFromUserTable(MsgRecord& record) {
  return tavok::fillFromUserTable(lists_.users, record);
}

bool RunChainPorts::checkPassLimits(const MsgRecord& record, int windowSeconds, int perCardLimit,
                                    int totalLimit, const std::string& direction) {
  return database_.checkPassLimits(record, windowSeconds, perCardLimit, totalLimit, direction);
}

bool RunChainPorts::checkManualInAutoOut(const MsgRecord& record) {
  return database_.checkManualInAutoOut(record);
}

void RunChainPorts::openDoor(const ACE_INET_Addr& peer, uint8_t doorIndex, int32_t openMs,
                             int generation, int mode, int port) {
  sendOpenDoor(peer, doorIndex, openMs, generation, mode, port);
}

void RunChainPorts::playSound(const std::string& path) { tavok::playSound(path, sound_); }

}  // namespace tavok
