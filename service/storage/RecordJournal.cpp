/*
 * Numbers records and writes them as entries into mapped segment files, and at open rebuilds from
 * those files the batches still owed to storage. append and release both go through writeLocked,
 * which closes a full segment and starts the next. The held count of each segment ties them
 * together: append and the reading at open raise it, release lowers it, and a segment that is no
 * longer active is unlinked at zero. Methods ending in Locked expect the caller to hold mutex_,
 * which is not recursive.
 */
#include "service/storage/RecordJournal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "service/storage/JournalEntry.h"
#include "utility/log/RunLog.h"

namespace tavok {

namespace {

constexpr char kNamePrefix[] = "records.journal-";

// Flushes the folder itself: fsync on a new file does not by itself guarantee that the file's name
// survives a power loss.
void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// A segment that still holds records stays on the disk, where the next open finds it.
RecordJournal::~RecordJournal() {
  std::lock_guard<std::mutex> lock(mutex_);
  closeActiveLocked();
}

bool RecordJournal::open(const Options& options) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Must come before options_ is replaced: closing may sync and unlink the old segment, using the
  // old settings and folder.
  closeActiveLocked();
  options_ = options;
  segments_.clear();
  restored_.clear();
  nextNumber_ = 1;
  failureLogged_ = false;
  recordsWritten_ = bytesWritten_ = 0;
  std::error_code error;
  std::filesystem::create_directories(options_.folder, error);
  // This check alone decides the result; the error from creating the folder is overwritten here.
  open_ = std::filesystem::is_directory(options_.folder, error);
  if (!open_) {
    writeLogLine("错误：记录日志文件夹不可用=%s\n", options_.folder.c_str());
    return false;
  }
  const std::size_t prefix = std::strlen(kNamePrefix);
  uint64_t highest = 0;
  std::vector<uint64_t> previous;
  for (const auto& entry : std::filesystem::directory_iterator(options_.folder, error)) {
    const std::string name = entry.path().filename().string();
    // The name needs at least one character after the prefix, and the next check wants digits
    // only: "records.journal-0000000012" gives id 12, "records.journal-12.bak" is passed over.
    if (name.size() <= prefix || name.compare(0, prefix, kNamePrefix) != 0) continue;
    if (!std::all_of(name.begin() + long(prefix), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const uint64_t id = std::strtoull(name.c_str() + prefix, nullptr, 10);
    previous.push_back(id);
    highest = std::max(highest, id);
  }
  // A directory is listed in no particular order; ascending ids make the records come back oldest
  // first.
  std::sort(previous.begin(), previous.end());
  // Above every id found, so the O_TRUNC in startSegmentLocked cannot empty a segment still to be
  // restored. With files 3 and 7 the next is 8; with none it is 1, as 0 means no active segment.
  nextId_ = highest + 1;
  readPreviousLocked(previous);
  return true;
}

bool RecordJournal::isOpen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

std::vector<RecordBatch> RecordJournal::restore() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::move(restored_);
}

// Two passes: the records of every segment, then those no forget entry
// names (a forget entry may stand in a later segment than its records).
void RecordJournal::readPreviousLocked(const std::vector<uint64_t>& ids) {
  struct Held {
    uint64_t segment;
    uint64_t number;
    MsgRecord record;
  };
  std::vector<Held> held;
  std::vector<std::pair<uint64_t, uint64_t>> forgotten;
  for (uint64_t id : ids) {
    const std::string path = segmentPath(id);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    JournalEntry entry;
    bool torn = false;
    while (file != nullptr && readJournalEntry(file, entry, torn)) {
      if (entry.isRecord) {
        held.push_back({id, entry.number, std::move(entry.record)});
        // New records are numbered after every record read, forgotten ones included.
        nextNumber_ = std::max(nextNumber_, entry.number + 1);
      } else {
        forgotten.emplace_back(entry.first, entry.last);
      }
    }
    if (file != nullptr) std::fclose(file);
    if (torn)
      writeLogLine("错误：记录日志文件%s有无法读取的部分，其后的记录未能恢复\n", path.c_str());
    // Registers the segment even when it gave no records, with a held count of 0.
    segments_[id];
  }
  // Ranges of restored batches may span older ones: merged, only the last
  // range starting at or before a number can hold it.
  std::sort(forgotten.begin(), forgotten.end());
  // Adjacent ranges join as well as overlapping ones: (1,3) and (4,6) become (1,6).
  std::vector<std::pair<uint64_t, uint64_t>> merged;
  for (const auto& range : forgotten) {
    if (!merged.empty() && range.first <= merged.back().second + 1)
      merged.back().second = std::max(merged.back().second, range.second);
    else
      merged.push_back(range);
  }
  auto isForgotten = [&merged](uint64_t number) {
    // UINT64_MAX as the second half puts a range starting exactly at number before the iterator.
    // With (1,5) and (8,9), number 5 steps back to (1,5) and is forgotten; 6 steps back to the
    // same range, but 5 < 6, so it is kept.
    auto it = std::upper_bound(merged.begin(), merged.end(), std::make_pair(number, UINT64_MAX));
    return it != merged.begin() && std::prev(it)->second >= number;
  };
  // A chunk of 0 counts as 1. With 500, 1200 records become batches of 500, 500 and 200.
  const std::size_t chunk = std::max<std::size_t>(options_.restoreChunk, 1);
  for (Held& h : held) {
    if (isForgotten(h.number)) continue;
    if (restored_.empty() || restored_.back().records.size() >= chunk) restored_.emplace_back();
    restored_.back().records.push_back(std::move(h.record));
    restored_.back().journal.add(h.segment, h.number);
    ++segments_[h.segment].held;
  }
  for (uint64_t id : ids)
    if (segments_[id].held == 0) removeSegmentLocked(id);
}

bool RecordJournal::append(const MsgRecord& record, JournalTicket& ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return false;
  const uint64_t number = nextNumber_;
  if (!writeLocked(journalRecordEntry(number, record))) return false;
  ++nextNumber_;
  // activeId_ is read only after the write, which may have moved on to a new segment. Count and
  // ticket must name the same segment, or release would lower the wrong one.
  ++segments_[activeId_].held;
  ticket.add(activeId_, number);
  ++recordsWritten_;
  return true;
}

// The forget entry is what keeps a record stored before a kill from being
// stored again; without it (it could not be written) the record is only
// stored twice.
void RecordJournal::release(JournalTicket& ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ticket.empty()) return;
  if (open_) {
    writeLocked(journalForgetEntry(ticket.first, ticket.last));
    for (const auto& [first, last] : ticket.joined) writeLocked(journalForgetEntry(first, last));
  }
  for (const auto& [id, records] : ticket.parts) {
    auto it = segments_.find(id);
    if (it == segments_.end()) continue;
    // held is unsigned: the min stops it at 0 instead of wrapping round.
    it->second.held -= std::min(it->second.held, records);
    // The active segment is still mapped and written to, so its removal is left to
    // closeActiveLocked.
    if (it->second.held == 0 && id != activeId_) removeSegmentLocked(id);
  }
  ticket.clear();
}

bool RecordJournal::closeIfEmpty() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [id, segment] : segments_)
    if (segment.held > 0) return false;
  // Saved first because closeActiveLocked resets activeId_ to 0.
  const uint64_t active = activeId_;
  closeActiveLocked();
  while (!segments_.empty()) removeSegmentLocked(segments_.begin()->first);
  if (active != 0) ::unlink(segmentPath(active).c_str());
  open_ = false;
  return true;
}

std::size_t RecordJournal::heldRecords() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t held = 0;
  for (const auto& [id, segment] : segments_) held += segment.held;
  return held;
}

uint64_t RecordJournal::recordsWritten() {
  std::lock_guard<std::mutex> lock(mutex_);
  return recordsWritten_;
}

uint64_t RecordJournal::bytesWritten() {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytesWritten_;
}

std::string RecordJournal::segmentPath(uint64_t id) const {
  char name[64];
  // Padded to ten digits, so 12 becomes 0000000012. The 16 characters of the prefix and at most 20
  // digits fit the buffer.
  std::snprintf(name, sizeof name, "%s%010llu", kNamePrefix, static_cast<unsigned long long>(id));
  return options_.folder + "/" + name;
}

// The entry is copied into the segment's mapping: in the system's file
// cache once copied, with no system call per entry.
bool RecordJournal::writeLocked(const std::string& entry) {
  // With 4194304 bytes mapped and 4194000 used, an entry of 400 bytes does not fit and goes whole
  // into a new segment; entries are not split.
  if (map_ != nullptr && activeBytes_ + entry.size() > capacity_) closeActiveLocked();
  bool ok = map_ != nullptr || startSegmentLocked(entry.size());
  if (ok) {
    std::memcpy(map_ + activeBytes_, entry.data(), entry.size());
    if (options_.sync) {
      const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
      // msync needs an address on a page boundary. With 4096-byte pages, 5000 bytes used and an
      // entry of 200, it starts at 4096 and covers 1104 bytes.
      const std::size_t from = activeBytes_ / page * page;
      ok = ::msync(map_ + from, activeBytes_ + entry.size() - from, MS_SYNC) == 0;
    }
  }
  if (!ok) {
    if (!failureLogged_)
      writeLogLine("错误：记录未能写入记录日志文件（%s），进程被终止时可能丢失\n",
                   std::strerror(errno));
    failureLogged_ = true;
    return false;
  }
  // Moved on only after success, so the next entry overwrites one whose msync failed.
  activeBytes_ += entry.size();
  bytesWritten_ += entry.size();
  return true;
}

// The segment's room is reserved on the disk before it is mapped, so that
// a full disk refuses the segment instead of failing a write into it.
bool RecordJournal::startSegmentLocked(std::size_t entryBytes) {
  // An entry larger than segmentBytes gets a segment of its own size.
  const std::size_t room = std::max(options_.segmentBytes, entryBytes);
  const uint64_t id = nextId_++;
  const std::string path = segmentPath(id);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  void* map = MAP_FAILED;
  const int reserved = ::posix_fallocate(fd, 0, static_cast<off_t>(room));
  if (reserved == 0) map = ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    // posix_fallocate returns its error and does not set errno, which writeLocked logs.
    if (reserved != 0) errno = reserved;
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    // close and unlink may have changed errno, so the first failure is put back.
    errno = error;
    return false;
  }
  if (options_.sync) {
    ::fdatasync(fd);
    syncFolder(options_.folder);
  }
  activeFd_ = fd;
  map_ = static_cast<char*>(map);
  capacity_ = room;
  activeId_ = id;
  activeBytes_ = 0;
  segments_[id];
  return true;
}

void RecordJournal::removeSegmentLocked(uint64_t id) {
  ::unlink(segmentPath(id).c_str());
  segments_.erase(id);
}

// The segment closed is removed when it holds nothing any more.
void RecordJournal::closeActiveLocked() {
  if (activeFd_ < 0) return;
  ::munmap(map_, capacity_);
  // A null map_ is what makes the next writeLocked start a segment.
  map_ = nullptr;
  // Drops the reserved room after the last entry: a 4194304-byte file with 1200 bytes of entries
  // shrinks to 1200.
  [[maybe_unused]] const int cut = ::ftruncate(activeFd_, static_cast<off_t>(activeBytes_));
  if (options_.sync) ::fdatasync(activeFd_);
  ::close(activeFd_);
  activeFd_ = -1;
  const uint64_t id = activeId_;
  activeId_ = 0;
  auto it = segments_.find(id);
  if (it != segments_.end() && it->second.held == 0) removeSegmentLocked(id);
}

}  // namespace tavok
