#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tavok {

class BizHandler;
class MsgRecord;

// What the message processor hands on to the rest of the door service:
// record storage, the rights synchronisation, the device-id learning of the
// network white list and speech. One process-wide instance; tests may put
// a recording one in its place.
class MessageServices {
 public:
  virtual ~MessageServices() = default;
  // Hands a record over for saving.
  virtual void storeRecord(BizHandler& biz, const MsgRecord& record) = 0;
  // The rights packet for a rights request text: its byte count (0 or less:
  // nothing to send) with the bytes in packet.
  virtual int getRights(const std::string& text, std::vector<uint8_t>& packet) = 0;
  // The result of a rights result text; negative: send no answer.
  virtual int ackRights(const std::string& text) = 0;
  // A connection-check text, for the device ids the service knows.
  virtual void learnGlobalId(const std::string& text) = 0;
  // Speaks a GBK text with the configured volume and flags.
  virtual void speak(const std::string& text) = 0;
};

MessageServices& messageServices();
// Test hook, not exported: null restores the process-wide one.
void setMessageServicesForTests(MessageServices* services);

}  // namespace tavok
