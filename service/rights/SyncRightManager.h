#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "service/rights/RightsFiles.h"
#include "service/rights/RightsPacket.h"
#include "utility/config/SettingKey.h"

namespace tavok {

// One controller key with a rights packet in flight.
struct SyncState {
  std::string key;
  std::vector<RightsRecord> records;        // the packet in flight, in file order
  std::vector<std::string> sentLines;       // the lines those records came from
  std::vector<std::string> remainingLines;  // lines beyond the first 30
  std::vector<std::string> failedLines;     // lines that did not read as a right
  // When the packet was last built (monotonic milliseconds); none: not yet,
  // or cleared by a result.
  std::optional<int64_t> lastPacketTime;
  // Bytes of the processing file read at the load: whatever a writer added
  // behind them is kept when the file is rewritten.
  std::size_t loadedLength = 0;
};

// Hands each controller the rights queued for it in its files (see
// RightsFiles.h), in packets of up to 30 records: a rights request (kind 8)
// gets the packet, a result (kind 9) acknowledges it, after which the sent
// lines are logged and the next ones become due. One mutex serialises every
// public operation and all file work. Only keys with a packet in flight are
// kept: an idle key has no state and no packet time.
class SyncRightManager {
 public:
  // Monotonic milliseconds; the repeat guards never use the wall clock.
  using Clock = std::function<int64_t()>;

  struct Options {
    bool force3Byte = false;  // [options] force-3byte-card
    uint32_t cardKey = 0;     // [options] code
    std::string folder = kRightsFolder;
    // Runs between the pending file's move and its re-creation, under the
    // manager mutex: a test's writer at the worst moment. Empty in the
    // service.
    std::function<void()> afterMove;
  };

  // The process-wide manager, created with the settings of the host
  // program's config.ini and the steady clock by the process object at the
  // first start (or at an earlier first use). Any thread.
  static SyncRightManager& instance();

  SyncRightManager(Options options, Clock clock);
  virtual ~SyncRightManager();
  SyncRightManager(const SyncRightManager&) = delete;
  SyncRightManager& operator=(const SyncRightManager&) = delete;

  // A kind-8 request text ("key|...", at least 3 fields): the packet length
  // 20 + 28 n with the bytes in packet, or 0 / -1 when nothing is to be
  // sent. Any thread.
  int getRights(const std::string& text, std::vector<uint8_t>& packet);
  // A kind-9 result text ("key|x|y|result", at least 4 fields; "0" is
  // success): -1 when the result is not taken, else the lines still waiting
  // after a success, or 1 after a failure. Any thread.
  int ackRights(const std::string& text);
  // Appends text to the pending file of a valid key under the manager mutex,
  // so an in-process writer never meets the pending file's move. Creates the
  // folder. False when the key is refused or the write fails. Any thread.
  bool appendPendingRights(const std::string& key, const std::string& text);

 private:
  SyncState& findOrCreateState(const std::string& key);
  int loadPendingRights(SyncState& state);
  void readRightsLines(SyncState& state, const std::string& text);
  int buildRightsPacket(SyncState& state, std::vector<uint8_t>& packet);
  int writeSyncResult(SyncState& state, bool success);
  void rewriteProcessingFile(const SyncState& state);
  void appendResultLog(const SyncState& state);
  // The file names; forming the pending and processing names creates the
  // folder and an empty file, forming the log name the log folder.
  std::string syncPendingFileName(const SyncState& state) const;
  std::string syncProcessingFileName(const SyncState& state) const;
  std::string syncLogFileName(const SyncState& state) const;

  const Options options_;
  const Clock clock_;
  std::mutex mutex_;
  std::map<std::string, SyncState> states_;  // Guarded by mutex_.
};

// What the process's rights manager reads of the host program's config.ini,
// once.
struct SyncRightSettings {
  int force3ByteCard = 0;  // [options] force-3byte-card
  int code = 0;            // [options] code: the card key
};
std::span<const SettingKey<SyncRightSettings>> syncRightSettingKeys();

}  // namespace tavok
