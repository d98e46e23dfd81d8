#pragma once
#include <string>

#include "service/services.h"
#include "service/verify/VerificationChain.h"

namespace tavok {

class ChainPorts;
class MessageServices;
struct ChainSettings;
struct IdCardInfo;

// The reduced card-swipe chain for a document read by the reader attached
// to this computer. There is no controller behind it: no processing mode,
// no security cards, no door, no answer, no host report and no debug lines;
// the record is stored in every case. Holds references to what it is
// given; they outlive it. verify: any thread.
class LocalIdCardVerification {
 public:
  LocalIdCardVerification(const BizHandler::Settings& settings, const ChainSettings& chainSettings,
                          ChainPorts& ports, MessageServices& services, ChainOptions options);

  // Lists, time windows, pass counts, manual entry with automatic exit and
  // the outcome sound, then the record is stored whatever the outcome. -1
  // for a null card, else 0.
  int verify(const IdCardInfo* card, const std::string& infoText, const std::string& photoPath);

 private:
  const BizHandler::Settings& settings_;
  const ChainSettings& chainSettings_;
  ChainPorts& ports_;
  MessageServices& services_;
  const ChainOptions options_;
};

}  // namespace tavok
