#pragma once
#include <ace/INET_Addr.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "utility/text/TimeHelpers.h"

namespace tavok {

class SocketBase;

// The delivery road of one answer frame to one controller address.
enum SendMode : int {
  // Through the connection registered for the address; nothing without one.
  kSendByConnection = 0,
  // A new datagram socket, one datagram to the address with the given port.
  kSendDatagramToPort = 1,
  // As 0 with a registered connection (a datagram peer before a TCP
  // connection of the same address), else a datagram to the address's own
  // port.
  kSendByConnectionOrDatagram = 2,
};

// Sends length bytes by the road; any other mode sends nothing. Reports no
// failure. The connection is looked up in the registry and used after the
// registry lock is released, with a reference held across the send. This
// and every answer below: Any thread.
void sendByMode(const uint8_t* data, std::size_t length, const ACE_INET_Addr& peer, int mode,
                int port);

// The answers. generation is [common] dev-version: 0 is the older protocol,
// whose set-time sends nothing and whose door opening and replies go as
// legacy frames by datagram to `port`.
// sendSetTime sends the time of clock.
void sendSetTime(const ACE_INET_Addr& peer, int generation, int mode, int port,
                 BcdClock clock = nowBcd);
void sendOpenDoor(const ACE_INET_Addr& peer, uint8_t doorIndex, int32_t openMs, int generation,
                  int mode, int port);
// Refuses (sends nothing) when n is above what one reply can carry.
void sendMessageReply(uint32_t recordFlag, const ACE_INET_Addr& peer, int generation, int mode,
                      int port, const uint8_t* data, std::size_t n, uint8_t command);
void sendMessageReplyText(uint32_t recordFlag, const ACE_INET_Addr& peer, int generation, int mode,
                          int port, const std::string& text, uint8_t command);
void sendConnectionCheckReply(const ACE_INET_Addr& peer, int mode, int port);
void sendTextCommand(const ACE_INET_Addr& peer, const std::string& text, int mode, int port);
void sendRecordAck(uint32_t recordFlag, const ACE_INET_Addr& peer, int mode, int port);
// One byte through the endpoint to the peer; nothing when endpoint is null.
void sendSingleByte(SocketBase* endpoint, const ACE_INET_Addr& peer, uint8_t byte);

}  // namespace tavok
