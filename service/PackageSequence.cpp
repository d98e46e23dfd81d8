#include "service/PackageSequence.h"

#include <atomic>
#include <string>

#include "utility/config/Config.h"
#include "utility/log/RunLog.h"

namespace tavok {

namespace {

constexpr char kHostConfig[] = ".\\config.ini";

using Clock = std::chrono::steady_clock;

std::atomic<uint32_t> gPackageSequence{0};

// The write-back state; reactor thread only.
struct WriteBack {
  uint32_t waiting = 0;  // a tenth value not written yet, 0 when none
  bool everWritten = false;
  Clock::time_point lastWrite;
  Clock::time_point (*now)() = Clock::now;
};

WriteBack& writeBack() {
  static WriteBack state;
  return state;
}

void writeWaiting(WriteBack& state, Clock::time_point now) {
  iniWriteString("net", "package-sequence", std::to_string(state.waiting), kHostConfig);
  state.waiting = 0;
  state.everWritten = true;
  state.lastWrite = now;
}

bool paceAllows(const WriteBack& state, Clock::time_point now) {
  return !state.everWritten || now - state.lastWrite >= kPackageSequenceWritePace;
}

}  // namespace

void countPackage(int length) {
  uint32_t expected = 0;
  if (gPackageSequence.load() == 0) {
    uint32_t seed = static_cast<uint32_t>(readSettingInt(packageSequenceSettingKeys()[0].place, 0));
    gPackageSequence.compare_exchange_strong(expected, seed);
  }
  const uint32_t number = ++gPackageSequence;
  if (number % 10 == 0) writeBack().waiting = number;
  packageSequenceTick();
  writeLogLine("网络通信：第%u个网络消息包：(len=%d)\n", number, length);
}

uint32_t packageSequence() { return gPackageSequence.load(); }

void packageSequenceTick() {
  WriteBack& state = writeBack();
  if (state.waiting == 0) return;
  const Clock::time_point now = state.now();
  if (paceAllows(state, now)) writeWaiting(state, now);
}

void flushPackageSequence() {
  WriteBack& state = writeBack();
  if (state.waiting != 0) writeWaiting(state, state.now());
}

void setPackageSequenceClockForTests(Clock::time_point (*now)()) {
  writeBack().now = now != nullptr ? now : Clock::now;
}

void resetPackageSequenceForTests() {
  gPackageSequence = 0;
  WriteBack& state = writeBack();
  state.waiting = 0;
  state.everWritten = false;
  state.lastWrite = {};
}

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
