#include "service/storage/RecordHandOver.h"

#include "utility/log/RunLog.h"

namespace tavok {

RecordHandOver::RecordHandOver(Clock clock, RecordJournal* journal)
    : clock_(std::move(clock)), journal_(journal) {}

void RecordHandOver::handOver(const MsgRecord& record, const Rules& rules, const Sink& sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = clock_();
  if (rules.repeatSeconds != 0 && isRepeatLocked(record.cardNo, now, rules.repeatSeconds)) return;
  if (journal_ != nullptr) journal_->append(record, openTicket_);
  open_.push_back(record);
  const bool recent = lastFlush_ + kFlushAfterSeconds > now;
  if (recent && open_.size() <= std::size_t(std::max(rules.bufferSize, 0))) return;
  flushLocked(now, sink);
}

void RecordHandOver::flushIfAged(const Sink& sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_.empty()) return;
  const int64_t now = clock_();
  if (lastFlush_ + kFlushAfterSeconds <= now) flushLocked(now, sink);
}

void RecordHandOver::flushOpen(const Sink& sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_.empty()) flushLocked(clock_(), sink);
}

std::size_t RecordHandOver::openRecords() {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_.size();
}

void RecordHandOver::flushLocked(int64_t now, const Sink& sink) {
  auto batch = std::make_unique<RecordBatch>();
  lastFlush_ = now;
  batch->records.swap(open_);
  batch->journal = std::move(openTicket_);
  if (sink(batch) != 0) {
    writeLogLine("入队消息失败\n");
    batch.reset();
  }
}

// The card's time is set to now in every case, so a card presented
// continuously stays suppressed.
bool RecordHandOver::isRepeatLocked(const std::string& cardNo, int64_t now, int window) {
  auto [entry, added] = lastSeen_.try_emplace(cardNo, 0);
  const int64_t last = entry->second;
  entry->second = now;
  if (added && lastSeen_.size() >= pruneAt_) pruneRepeatsLocked(now, window);
  return last + window > now;
}

// Entries whose window has passed decide nothing any more; dropping them
// bounds the map under a flood of made-up card numbers.
void RecordHandOver::pruneRepeatsLocked(int64_t now, int window) {
  for (auto it = lastSeen_.begin(); it != lastSeen_.end();)
    it = it->second + window <= now ? lastSeen_.erase(it) : std::next(it);
  pruneAt_ = std::max(kFirstPrune, lastSeen_.size() * 2);
}

}  // namespace tavok
