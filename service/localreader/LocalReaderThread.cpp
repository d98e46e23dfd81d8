#include "service/localreader/LocalReaderThread.h"

#include <atomic>
#include <thread>

#include "service/localreader/LocalIdCardVerification.h"
#include "service/services.h"
#include "utility/config/Config.h"
#include "utility/devices/ReadLocalIdCard.h"
#include "utility/log/RunLog.h"

namespace tavok {

namespace {

std::atomic<int> gNextReadNumber{1};

// The run's loop and its thread; a thread still running when the library
// is unloaded is stopped and joined first.
struct ServiceReader {
  LocalReaderLoop loop;
  std::thread thread;
  ~ServiceReader() { stop(); }
  void stop() {
    loop.requestStop();
    if (thread.joinable()) thread.join();
  }
};

ServiceReader& serviceReader() {
  static ServiceReader reader;
  return reader;
}

}  // namespace

int nextLocalReadNumber() { return gNextReadNumber.load(); }

void LocalReaderLoop::prepare(LocalReaderParts parts) {
  parts_ = std::move(parts);
  stop_.reset();
}

void LocalReaderLoop::requestStop() { stop_.request(); }

bool LocalReaderLoop::running() {
  return !stop_.requested() && (!parts_.running || parts_.running());
}

int LocalReaderLoop::run() {
  FunctionTrace trace("BizHandler::ClientThread", "services", 556);
  while (running()) turn();
  return 0;
}

// A failed read is followed by the idle wait too: the driver returns at
// once when there is no card, and the loop would otherwise spin.
void LocalReaderLoop::turn() {
  if (parts_.portSetting() == 0) {
    stop_.waitFor(kIdleWait);
    return;
  }
  IdCardInfo card;
  std::string infoText;
  LocalReadOptions options;
  options.replaceDest = true;
  options.sleep = [this](int ms) { stop_.waitFor(std::chrono::milliseconds(ms)); };
  if (parts_.read(card, infoText, kPhotoPath, options) != 0) {
    stop_.waitFor(kIdleWait);
    return;
  }
  writeLogLine("第%d个本地读证：\n", gNextReadNumber.fetch_add(1));
  parts_.verify(card, infoText, kPhotoPath);
}

LocalReaderParts serviceLocalReaderParts(LocalIdCardVerification& verification,
                                         const IdParserSettings& parse, bool resetSam) {
  LocalReaderParts parts;
  parts.portSetting = [] { return readSettingInt(localReaderSettingKeys()[0].place, 0); };
  parts.read = [parse, resetSam](IdCardInfo& card, std::string& infoText,
                                 const std::string& photoPath, const LocalReadOptions& options) {
    LocalReadOptions withReset = options;
    withReset.resetSam = resetSam;
    return readLocalIdCard(card, infoText, photoPath, 0, parse, withReset);
  };
  parts.verify = [&verification](const IdCardInfo& card, const std::string& infoText,
                                 const std::string& photoPath) {
    verification.verify(&card, infoText, photoPath);
  };
  parts.running = [] { return serviceRunning(); };
  return parts;
}

int BizHandler::ClientThread() { return serviceReader().loop.run(); }

void startLocalReaderThread(LocalIdCardVerification& verification, const IdParserSettings& parse,
                            bool resetSam) {
  ServiceReader& reader = serviceReader();
  reader.stop();
  reader.loop.prepare(serviceLocalReaderParts(verification, parse, resetSam));
  reader.thread = std::thread([&reader] { reader.loop.run(); });
}

void stopLocalReaderThread() { serviceReader().stop(); }

namespace {
constexpr SettingKey<LocalReaderSettings> kReaderRows[] = {
    intKey(SettingAt{SettingMoment::EachCall, SettingFile::Module}, "port", "fix", 0,
           &LocalReaderSettings::fix),
};
}  // namespace

std::span<const SettingKey<LocalReaderSettings>> localReaderSettingKeys() { return kReaderRows; }

}  // namespace tavok
