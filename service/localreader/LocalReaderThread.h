#pragma once
#include <chrono>
#include <functional>
#include <span>
#include <string>

#include "service/StopSignal.h"
#include "utility/config/SettingKey.h"
#include "utility/devices/CCardReader_SDT.h"
#include "utility/parsing/IdCardInfo.h"

namespace tavok {

class LocalIdCardVerification;

// What the local reader's loop works with; the service's own unless a test
// gives others.
struct LocalReaderParts {
  // The reader's port setting, read at every turn; 0: no local reader.
  std::function<int()> portSetting;
  // One read into card and infoText with the photo moved to photoPath: 0
  // when a document was read.
  std::function<int(IdCardInfo& card, std::string& infoText, const std::string& photoPath,
                    const LocalReadOptions& options)>
      read;
  // The verification and storage of one document read.
  std::function<void(const IdCardInfo& card, const std::string& infoText,
                     const std::string& photoPath)>
      verify;
  std::function<bool()> running;  // besides the stop signal
};

// Polls the ID-card reader attached to this computer while the service
// runs: each document read is logged as "第%d个本地读证：" with the
// process-wide read counter and verified; a turn without a read (no reader
// configured, no card, a failed read) is followed by the 500-ms idle wait.
// Every wait, the reader driver's 5-s wait after a failed init among them,
// is a wait on the stop signal, so a stop ends the loop at once. The photo
// of the last document read replaces .\id.bmp.
class LocalReaderLoop {
 public:
  static constexpr std::chrono::milliseconds kIdleWait{500};
  static constexpr const char* kPhotoPath = ".\\id.bmp";

  // Before run(): the parts, and a stop request forgotten.
  void prepare(LocalReaderParts parts);
  // The loop on the calling thread until a stop; 0.
  int run();
  // Any thread.
  void requestStop();

 private:
  bool running();
  void turn();

  LocalReaderParts parts_;
  StopSignal stop_;
};

// The service's parts: the module folder's [port] fix, readLocalIdCard
// parsing with the process's settings (parse) and the SAM reset after each
// read when resetSam ([common] reset, read once per process), the run's
// verification (BizHandler::verifyLocalIdCard) and serviceRunning.
LocalReaderParts serviceLocalReaderParts(LocalIdCardVerification& verification,
                                         const IdParserSettings& parse, bool resetSam);
// The service run's reader thread (BizHandler::ClientThread), started with
// the run and joined at its stop; the verification outlives it.
// Door-service thread.
void startLocalReaderThread(LocalIdCardVerification& verification, const IdParserSettings& parse,
                            bool resetSam);
void stopLocalReaderThread();

// The number the next document read gets: 1 for the first since the
// library was loaded, counting on across service restarts.
int nextLocalReadNumber();

// [port] fix of the module folder's config.ini, read at each look.
struct LocalReaderSettings {
  int fix = 0;
};
std::span<const SettingKey<LocalReaderSettings>> localReaderSettingKeys();

}  // namespace tavok
