#include "utility/net/SendPath.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "utility/net/StreamManager.h"
#include "utility/text/TimeHelpers.h"
#include "utility/wire/AnswerFrames.h"
#include "utility/wire/LegacyCommandPacket.h"

namespace tavok {

namespace {

// The destination takes its IP from peer but its port from the argument, so a controller can be
// answered on a port other than the one it sent from.
void sendDatagram(const uint8_t* data, std::size_t length, const ACE_INET_Addr& peer, int port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // get_ip_address gives the address in host byte order, so it is converted for the socket call.
  to.sin_addr.s_addr = htonl(peer.get_ip_address());
  to.sin_port = htons(uint16_t(port));
  ::sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ::close(fd);
}

// Returns true when a registered connection took the frame. A datagram
// controller's answer goes back as a datagram where a TCP connection shares
// its address and port.
bool sendByConnection(const uint8_t* data, std::size_t length, const ACE_INET_Addr& peer,
                      bool datagramFirst = false) {
  // Holds a reference until the function returns, so the endpoint is not deleted during the send
  // even if another thread closes it.
  EndpointRef endpoint;
  if (datagramFirst) endpoint = StreamManager::instance()->findDatagramPeer(peer);
  if (!endpoint) endpoint = StreamManager::instance()->findByAddress(peer);
  if (!endpoint) return false;
  // The result is not looked at: true means a connection was found, not that the bytes went out.
  // The datagram fallback therefore depends on registration alone.
  endpoint->send(data, length, &peer);
  return true;
}

void sendLegacy(const LegacyCommandPacket& packet, const ACE_INET_Addr& peer, int port) {
  sendByMode(packet.bytes(), packet.size(), peer, kSendDatagramToPort, port);
}

}  // namespace

void sendByMode(const uint8_t* data, std::size_t length, const ACE_INET_Addr& peer, int mode,
                int port) {
  switch (mode) {
    case kSendByConnection:
      sendByConnection(data, length, peer);
      break;
    case kSendDatagramToPort:
      sendDatagram(data, length, peer, port);
      break;
    case kSendByConnectionOrDatagram:
      if (!sendByConnection(data, length, peer, true))
        sendDatagram(data, length, peer, peer.get_port_number());
      break;
    default:
      break;
  }
}

void sendSetTime(const ACE_INET_Addr& peer, int generation, int mode, int port, BcdClock clock) {
  if (generation == 0) return;
  uint8_t bcd[7] = {};
  (clock != nullptr ? clock : nowBcd)(bcd);
  auto frame = answer::setTimeFrame(bcd);
  sendByMode(frame.data(), frame.size(), peer, mode, port);
}

void sendOpenDoor(const ACE_INET_Addr& peer, uint8_t doorIndex, int32_t openMs, int generation,
                  int mode, int port) {
  // The legacy packet carries only the opening time; doorIndex and mode have no effect here.
  if (generation == 0) {
    sendLegacy(LegacyCommandPacket::openDoor(answer::openTimeUnits(openMs)), peer, port);
    return;
  }
  auto frame = answer::openDoorFrame(doorIndex, openMs);
  sendByMode(frame.data(), frame.size(), peer, mode, port);
}

void sendMessageReply(uint32_t recordFlag, const ACE_INET_Addr& peer, int generation, int mode,
                      int port, const uint8_t* data, std::size_t n, uint8_t command) {
  if (generation == 0) {
    sendLegacy(LegacyCommandPacket::acknowledge(), peer, port);
    return;
  }
  uint8_t buffer[answer::kMessageReplyBufferSize];
  std::size_t size = answer::messageReplyFrame(buffer, recordFlag, data, n, command);
  // Size 0 means that no reply frame was built, as when the data is too long for one.
  if (size == 0) return;
  sendByMode(buffer, size, peer, mode, port);
}

void sendMessageReplyText(uint32_t recordFlag, const ACE_INET_Addr& peer, int generation, int mode,
                          int port, const std::string& text, uint8_t command) {
  sendMessageReply(recordFlag, peer, generation, mode, port,
                   reinterpret_cast<const uint8_t*>(text.data()), text.size(), command);
}

void sendConnectionCheckReply(const ACE_INET_Addr& peer, int mode, int port) {
  auto frame = answer::connectionCheckReplyFrame();
  sendByMode(frame.data(), frame.size(), peer, mode, port);
}

void sendTextCommand(const ACE_INET_Addr& peer, const std::string& text, int mode, int port) {
  CommandPacket553 frame = answer::textCommandFrame(text);
  sendByMode(frame.bytes(), frame.size(), peer, mode, port);
}

void sendRecordAck(uint32_t recordFlag, const ACE_INET_Addr& peer, int mode, int port) {
  CommandPacket37 frame = answer::recordAckFrame(recordFlag);
  sendByMode(frame.bytes(), frame.size(), peer, mode, port);
}

// Goes straight to the given endpoint without a registry lookup, so the caller must keep it alive
// during the call.
void sendSingleByte(SocketBase* endpoint, const ACE_INET_Addr& peer, uint8_t byte) {
  if (endpoint == nullptr) return;
  endpoint->send(&byte, 1, &peer);
}

}  // namespace tavok
