#pragma once
#include <ace/INET_Addr.h>

#include <cstdint>
#include <string>

namespace tavok {

// One complete controller message as the message processor and the checks
// see it. Everything it points to is the caller's and valid for the call
// only; bytes[length] is a zero byte (BizHandler::processMessage's promise).
struct IncomingMessage {
  const uint8_t* bytes = nullptr;
  int length = 0;
  const std::string* peerText = nullptr;  // dotted address, ":" and port
  const ACE_INET_Addr* peer = nullptr;    // every answer goes here
  bool isUdp = false;
  bool isHttp = false;  // a text command carried in an HTTP GET
  uint32_t number = 0;  // the count that names this message's dumps
};

// How every answer to one message goes out; the same for all its answers.
struct ReplyParams {
  int mode = 0;        // SendMode: 2 for a datagram sender, 0 for TCP
  int port = 65534;    // [net] dev-admin-port
  int generation = 1;  // [common] dev-version; 0 selects the older frames
};

}  // namespace tavok
