#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>

#include "utility/config/SettingKey.h"

namespace tavok {

// The count of dispatched messages, seeded from the host program's [net]
// package-sequence on first use and written back there at every tenth
// value.
//
// A config.ini rewrite costs far more than handling a message, so under load
// the write-back is paced: a tenth value is written at once when the last
// write lies at least kPackageSequenceWritePace back, else it waits, and
// only the newest waiting value is written, by the next count, by the event
// loop's tick or by the flush at the service stop. The file therefore holds
// the same value as an unpaced write-back whenever the service is quiet or
// stopped.

constexpr std::chrono::milliseconds kPackageSequenceWritePace{1000};

class PackageSequence {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = Clock::time_point (*)();

  // now is the clock the pace is measured on.
  explicit PackageSequence(Now now = Clock::now);
  PackageSequence(const PackageSequence&) = delete;
  PackageSequence& operator=(const PackageSequence&) = delete;

  // Advances the count and logs it. Reactor thread only.
  void count(int length);
  // Any thread.
  uint32_t current() const { return count_.load(); }
  // Writes a waiting tenth value once the pace allows. Reactor thread only.
  void tick();
  // Writes a waiting tenth value now. Door-service thread after the event
  // loop has ended (no count runs meanwhile).
  void flush();

 private:
  void writeWaiting(Clock::time_point now);

  const Now now_;
  std::atomic<uint32_t> count_{0};
  // The write-back state below. Reactor thread only.
  uint32_t waiting_ = 0;  // a tenth value not written yet, 0 when none
  bool everWritten_ = false;
  Clock::time_point lastWrite_;
};

// The steps of the process's count, which every endpoint of the service
// advances, under the names the receive path uses.
void countPackage(int length);  // Reactor thread only.
uint32_t packageSequence();     // Any thread.
void packageSequenceTick();     // Reactor thread only.
void flushPackageSequence();    // Door-service thread after the event loop.

// [net] package-sequence of the host program's config.ini: the count's seed,
// read while the count is 0.
struct PackageSequenceSettings {
  int packageSequence = 0;
};
std::span<const SettingKey<PackageSequenceSettings>> packageSequenceSettingKeys();

}  // namespace tavok
