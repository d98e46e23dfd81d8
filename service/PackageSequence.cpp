#include "service/PackageSequence.h"

#include <string>

#include "utility/config/Config.h"
#include "utility/log/RunLog.h"

namespace tavok {

namespace {

constexpr char kHostConfig[] = ".\\config.ini";

PackageSequence& processPackageSequence() {
  static PackageSequence sequence;
  return sequence;
}

}  // namespace

PackageSequence::PackageSequence(Now now) : now_(now != nullptr ? now : Clock::now) {}

void PackageSequence::count(int length) {
  uint32_t expected = 0;
  if (count_.load() == 0) {
    uint32_t seed = static_cast<uint32_t>(readSettingInt(packageSequenceSettingKeys()[0].place, 0));
    count_.compare_exchange_strong(expected, seed);
  }
  const uint32_t number = ++count_;
  if (number % 10 == 0) waiting_ = number;
  tick();
  writeLogLine("网络通信：第%u个网络消息包：(len=%d)\n", number, length);
}

void PackageSequence::tick() {
  if (waiting_ == 0) return;
  const Clock::time_point now = now_();
  if (!everWritten_ || now - lastWrite_ >= kPackageSequenceWritePace) writeWaiting(now);
}

void PackageSequence::flush() {
  if (waiting_ != 0) writeWaiting(now_());
}

void PackageSequence::writeWaiting(Clock::time_point now) {
  iniWriteString("net", "package-sequence", std::to_string(waiting_), kHostConfig);
  waiting_ = 0;
  everWritten_ = true;
  lastWrite_ = now;
}

void countPackage(int length) { processPackageSequence().count(length); }
uint32_t packageSequence() { return processPackageSequence().current(); }
void packageSequenceTick() { processPackageSequence().tick(); }
void flushPackageSequence() { processPackageSequence().flush(); }

namespace {
constexpr SettingKey<PackageSequenceSettings> kSequenceRows[] = {
    intKey(SettingAt{SettingMoment::Once, SettingFile::Host}, "net", "package-sequence", 0,
           &PackageSequenceSettings::packageSequence),
};
}  // namespace

std::span<const SettingKey<PackageSequenceSettings>> packageSequenceSettingKeys() {
  return kSequenceRows;
}

}  // namespace tavok
