#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tavok {

class MsgRecord;

// What the message processor and the verification chains hand on to the
// rest of the door service: record storage, the rights synchronisation, the
// device-id learning of the network white list and speech. The run context
// holds the run's one (ServiceContext.h); tests hand in a recording one.
class MessageServices {
 public:
  virtual ~MessageServices() = default;
  // Hands a record over for saving.
  virtual void storeRecord(const MsgRecord& record) = 0;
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

}  // namespace tavok
