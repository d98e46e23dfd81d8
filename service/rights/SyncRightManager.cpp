#include "service/rights/SyncRightManager.h"

#include <chrono>

#include "platform/Files.h"
#include "utility/config/Config.h"
#include "utility/log/RunLog.h"
#include "utility/log/WriteFile.h"
#include "utility/text/PathHelpers.h"
#include "utility/text/TextHelpers.h"
#include "utility/text/TimeHelpers.h"

namespace tavok {

namespace {

constexpr int64_t kRepeatGuardMs = 10000;
constexpr int64_t kFullPacketAckMs = 3000;
constexpr std::size_t kRequestFields = 3;
constexpr std::size_t kResultFields = 4;

int64_t steadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

SyncRightManager::Options hostOptions() {
  SyncRightManager::Options options;
  SyncRightSettings s;
  readSettings(syncRightSettingKeys(), s);
  options.force3Byte = s.force3ByteCard != 0;
  options.cardKey = static_cast<uint32_t>(s.code);
  return options;
}

void createEmptyFile(const std::string& path) {
  if (platform::pathExists(path)) return;
  // Append mode: a writer that created the file meanwhile keeps its lines.
  if (std::FILE* file = platform::openFile(path, "ab")) std::fclose(file);
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

SyncRightManager& SyncRightManager::instance() {
  // The host settings are read once, at the first call; options_ is const from then on.
  static SyncRightManager manager(hostOptions(), steadyMilliseconds);
  return manager;
}

SyncRightManager::SyncRightManager(Options options, Clock clock)
    : options_(std::move(options)), clock_(std::move(clock)) {}

SyncRightManager::~SyncRightManager() = default;

int SyncRightManager::getRights(const std::string& text, std::vector<uint8_t>& packet) {
  std::lock_guard<std::mutex> lock(mutex_);
  packet.clear();
  const std::vector<std::string> fields = splitText(text, "|", false, true);
  // The key names files: anything but a plain name touches none.
  if (fields.size() < kRequestFields || !isValidRightsKey(fields[0])) {
    writeLogLine("本次同步权限参数错误\n");
    return -1;
  }
  SyncState& state = findOrCreateState(fields[0]);
  const int r = loadPendingRights(state);
  if (r >= 0 && !state.records.empty()) return buildRightsPacket(state, packet);
  writeLogLine("本次同步权限没有数据或者出现错误\n");
  // With nothing to send, this runs as a success so that unreadable lines are logged and leave the
  // processing file. Otherwise a file of two bad lines would keep the pending file from being
  // taken at every later request.
  writeSyncResult(state, true);
  states_.erase(fields[0]);
  return r;
}

int SyncRightManager::ackRights(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::vector<std::string> fields = splitText(text, "|", false, true);
  if (fields.size() < kResultFields) return -1;
  if (!isValidRightsKey(fields[0])) {
    writeLogLine("本次同步权限参数错误\n");
    return -1;
  }
  auto found = states_.find(fields[0]);
  // No state means no packet to confirm, as with a second result for a packet whose first result
  // was taken.
  if (found == states_.end()) return -1;
  SyncState& state = found->second;
  if (state.records.empty()) {
    states_.erase(found);
    return -1;
  }
  const bool success = fields[3] == "0";
  // A success for a full packet that comes too soon after the packet is not
  // taken: the same records go out again at the next request.
  const bool tooSoon = state.lastPacketTime && clock_() <= *state.lastPacketTime + kFullPacketAckMs;
  // Cleared even when the success is refused below, so the next request gets the records at once
  // and not after the 10 s repeat guard. A packet of 30 built at 5000 ms has its first success
  // refused up to 8000 ms and taken from 8001; a packet of 29 has no such wait.
  state.lastPacketTime.reset();
  if (success && state.records.size() == kMaxRightsRecords && tooSoon) return -1;
  // After a failure the file is left alone, and erasing the state makes the next request load the
  // same lines afresh.
  const int result = writeSyncResult(state, success);
  states_.erase(found);
  return result;
}

SyncState& SyncRightManager::findOrCreateState(const std::string& key) {
  SyncState& state = states_[key];
  state.key = key;
  return state;
}

int SyncRightManager::loadPendingRights(SyncState& state) {
  if (!state.records.empty()) return 0;
  const std::string processing = syncProcessingFileName(state);
  const std::string pending = syncPendingFileName(state);
  bool moved = false;
  if (fileSizeOf(processing) <= 0 && fileSizeOf(pending) > 0) {
    platform::removeFile(processing);
    if (platform::moveFile(pending, processing)) {
      moved = true;
      if (options_.afterMove) options_.afterMove();
      createEmptyFile(pending);
    }
  }
  const std::string text = readFile(processing, "rb");
  state.loadedLength = text.size();
  if (moved && text.empty()) return -1;
  readRightsLines(state, text);
  return !state.records.empty() || state.failedLines.empty() ? 0 : -1;
}

void SyncRightManager::readRightsLines(SyncState& state, const std::string& text) {
  for (const std::string& piece : splitText(text, "\n", false, true)) {
    const std::string line = trim(piece, " \t\r\n");
    if (line.empty()) continue;
    if (state.records.size() >= kMaxRightsRecords) {
      state.remainingLines.push_back(line);
      continue;
    }
    RightsRecord record;
    cardRecordClear(record.entry);
    std::string sequence;
    if (parseRightsEntryText(line, record.entry, options_.force3Byte, options_.cardKey, &sequence)
            .empty()) {
      state.failedLines.push_back(line);
      continue;
    }
    record.operation = rightsOperation(sequence);
    state.records.push_back(record);
    state.sentLines.push_back(line);
  }
}

int SyncRightManager::buildRightsPacket(SyncState& state, std::vector<uint8_t>& packet) {
  const int64_t now = clock_();
  // An ignored request does not renew the time: after a packet at 1000 ms, requests are ignored
  // through 10999 and the one at 11000 gets the records again.
  if (state.lastPacketTime && now < *state.lastPacketTime + kRepeatGuardMs) {
    writeLogLine("本次同步权限被忽略\n");
    return -1;
  }
  packet = rightsPacketBytes(state.records);
  writeLogLine("本次同步的权限数量=%d\n", static_cast<int>(state.records.size()));
  state.lastPacketTime = now;
  return static_cast<int>(packet.size());
}

int SyncRightManager::writeSyncResult(SyncState& state, bool success) {
  int result = 1;
  if (success) {
    rewriteProcessingFile(state);
    appendResultLog(state);
    // Counted before the lists are cleared below.
    result = static_cast<int>(state.remainingLines.size());
  }
  state.records.clear();
  state.sentLines.clear();
  state.remainingLines.clear();
  state.failedLines.clear();
  return result;
}

// The lines not yet sent, then whatever writers appended after the load
// (a writer that opened the pending file before its move writes here).
void SyncRightManager::rewriteProcessingFile(const SyncState& state) {
  const std::string path = syncProcessingFileName(state);
  const std::string now = readFile(path, "rb");
  // If 300 bytes were loaded and the file now has 340, the last 40 were appended meanwhile and are
  // kept behind the remaining lines.
  const std::string tail = now.size() > state.loadedLength ? now.substr(state.loadedLength) : "";
  writeFile(path, joinLines(state.remainingLines) + tail, "wb");
}

// Append mode: two results of one key within a second share one log name.
void SyncRightManager::appendResultLog(const SyncState& state) {
  std::string log;
  for (const std::string& line : state.failedLines) log += "同步操作失败，数据=" + line + "\n";
  for (const std::string& line : state.sentLines) log += "同步操作成功，数据=" + line + "\n";
  if (!log.empty()) writeFile(syncLogFileName(state), log, "ab");
}

// The text is written as given, so it must end with a newline; otherwise the next writer's first
// line would join its last one.
bool SyncRightManager::appendPendingRights(const std::string& key, const std::string& text) {
  if (!isValidRightsKey(key)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  platform::createFolder(options_.folder);
  return writeFile(rightsPendingFileName(options_.folder, key), text, "ab") == 0;
}

std::string SyncRightManager::syncPendingFileName(const SyncState& state) const {
  platform::createFolder(options_.folder);
  const std::string path = rightsPendingFileName(options_.folder, state.key);
  createEmptyFile(path);
  return path;
}

std::string SyncRightManager::syncProcessingFileName(const SyncState& state) const {
  platform::createFolder(options_.folder);
  const std::string path = rightsProcessingFileName(options_.folder, state.key);
  createEmptyFile(path);
  return path;
}

std::string SyncRightManager::syncLogFileName(const SyncState& state) const {
  platform::createFolder(options_.folder);
  platform::createFolder(options_.folder + "\\log");
  return rightsLogFileName(options_.folder, state.key, nowText("%Y%m%d%H%M%S"));
}

namespace {
constexpr SettingAt kSyncOnce{SettingMoment::Once, SettingFile::Host};
constexpr SettingKey<SyncRightSettings> kSyncRows[] = {
    intKey(kSyncOnce, "options", "force-3byte-card", 0, &SyncRightSettings::force3ByteCard),
    intKey(kSyncOnce, "options", "code", 0, &SyncRightSettings::code),
};
}  // namespace

std::span<const SettingKey<SyncRightSettings>> syncRightSettingKeys() { return kSyncRows; }

}  // namespace tavok
