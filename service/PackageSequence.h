#pragma once
#include <chrono>
#include <cstdint>
#include <span>

#include "utility/config/SettingKey.h"

namespace tavok {

// The process-wide count of dispatched messages, seeded from the host
// program's [net] package-sequence on first use and written back there at
// every tenth value.
//
// A config.ini rewrite costs far more than handling a message, so under load
// the write-back is paced: a tenth value is written at once when the last
// write lies at least kPackageSequenceWritePace back, else it waits, and
// only the newest waiting value is written, by the next count, by the event
// loop's tick or by the flush at the service stop. The file therefore holds
// the same value as an unpaced write-back whenever the service is quiet or
// stopped.

constexpr std::chrono::milliseconds kPackageSequenceWritePace{1000};

// Advances the count and logs it. Reactor thread only.
void countPackage(int length);
uint32_t packageSequence();  // Any thread.
// Writes a waiting tenth value once the pace allows. Reactor thread.
void packageSequenceTick();
// Writes a waiting tenth value now. Door-service thread after the event loop
// has ended (no count runs meanwhile).
void flushPackageSequence();

// Test hooks, not exported: the clock the pace is measured on, and a reset
// of the count (what waits is dropped).
void setPackageSequenceClockForTests(std::chrono::steady_clock::time_point (*now)());
void resetPackageSequenceForTests();

// [net] package-sequence of the host program's config.ini: the count's seed,
// read while the count is 0.
struct PackageSequenceSettings {
  int packageSequence = 0;
};
std::span<const SettingKey<PackageSequenceSettings>> packageSequenceSettingKeys();

}  // namespace tavok
