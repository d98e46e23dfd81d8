#pragma once
#include <ace/Event_Handler.h>
#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>

#include <cstddef>
#include <span>

#include "service/services.h"
#include "utility/config/SettingKey.h"

namespace tavok {

class MessageSink;

// Accepts controllers' TCP connections on the service port into new
// Stream_Endpoints, registers each with the reactor and the registry. Lives
// for one service run. Every operation: Reactor thread only.
class ClientAcceptor : public ACE_Event_Handler {
 public:
  // settings: [net] max-send-queue-bytes; messages: where the connections'
  // units go. Both for the run.
  ClientAcceptor(const BizHandler::Settings& settings, MessageSink& messages);
  ~ClientAcceptor() override;
  ClientAcceptor(const ClientAcceptor&) = delete;
  ClientAcceptor& operator=(const ClientAcceptor&) = delete;

  // Listens on the address and registers for accept events; 0 or -1.
  int open(const ACE_INET_Addr& address);

  ACE_HANDLE get_handle() const override;
  int handle_input(ACE_HANDLE handle) override;
  // Resumes accepting after a pause for lack of descriptors: a failed
  // accept for want of descriptors or memory logs its line once and takes
  // the listening handle out of the reactor for a second.
  int handle_timeout(const ACE_Time_Value& now, const void* act) override;
  int handle_close(ACE_HANDLE handle, ACE_Reactor_Mask mask) override;

 private:
  void pauseAccepting();
  void closeListener();

  ACE_SOCK_Acceptor acceptor_;
  MessageSink& messages_;
  // [net] max-send-queue-bytes of every connection it accepts.
  const std::size_t sendQueueLimit_;
  bool paused_ = false;
};

// [common] tcp-milli-timeouts of the host program's config.ini, read once.
struct ClientAcceptorSettings {
  int tcpMilliTimeouts = 500;
};
std::span<const SettingKey<ClientAcceptorSettings>> clientAcceptorSettingKeys();

}  // namespace tavok
