#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "service/JournalTicket.h"
#include "service/RecordBatch.h"
#include "utility/parsing/MsgRecord.h"

namespace tavok {

// The record journal: every record handed to storage is appended to it
// (one copy into the file's mapping, before the controller's
// acknowledgement leaves) and
// forgotten once it is stored or spooled, so a killed process loses no
// acknowledged record: the next start stores again what the journal
// holds. A record stored just before the kill can be stored twice.
//
// Files: "<folder>/records.journal-<n>", n counting up, each a sequence of
// entries (JournalEntry.h): records, and the numbers of records forgotten,
// written as a batch is stored or spooled. A segment ends at segmentBytes;
// it is removed once every record it holds is forgotten. Reading stops at
// the first entry that is torn or fails its check.
//
// The active segment is reserved at its full size and written through a
// shared mapping; a killed process leaves it zero-filled after its last
// entry, a stop cuts it to its entries. Without sync the entries are in
// the system's file cache when append returns (a killed process keeps
// them, a power loss may not); with sync each append also waits for the
// disk.
//
// Every member: Any thread, except open and closeIfEmpty (the
// door-service thread, while no record is handed over).
class RecordJournal {
 public:
  struct Options {
    std::string folder;  // a system path
    bool sync = false;
    std::size_t segmentBytes = 4 * 1024 * 1024;
    std::size_t restoreChunk = 500;  // records a restored batch holds at most
  };

  RecordJournal() = default;
  ~RecordJournal();
  RecordJournal(const RecordJournal&) = delete;
  RecordJournal& operator=(const RecordJournal&) = delete;

  // Takes the folder and reads the segments already there (the previous
  // run's) for restore. True when the folder can be used.
  bool open(const Options& options);
  bool isOpen();

  // What open read that was neither stored nor spooled, oldest first, in
  // batches of at most restoreChunk records, each with its ticket: their
  // segments go once these are stored. Once; empty afterwards.
  std::vector<RecordBatch> restore();

  // Appends the record and adds it to ticket. False (logged once a run)
  // when it could not be written: the record is then in memory only.
  bool append(const MsgRecord& record, JournalTicket& ticket);
  // The records of ticket are stored or spooled; ticket is emptied.
  void release(JournalTicket& ticket);

  // Removes every segment when no record is held, and closes the journal;
  // true then. With records held it stays open and keeps them.
  bool closeIfEmpty();

  // Records held now, and what appends wrote since open.
  std::size_t heldRecords();
  uint64_t recordsWritten();
  uint64_t bytesWritten();

 private:
  struct Segment {
    std::size_t held = 0;
  };

  std::string segmentPath(uint64_t id) const;
  void readPreviousLocked(const std::vector<uint64_t>& ids);
  bool writeLocked(const std::string& entry);
  bool startSegmentLocked(std::size_t entryBytes);
  void removeSegmentLocked(uint64_t id);
  void closeActiveLocked();

  std::mutex mutex_;
  Options options_;                       // Guarded by mutex_.
  bool open_ = false;                     // Guarded by mutex_.
  std::map<uint64_t, Segment> segments_;  // Guarded by mutex_: the live ones
  std::vector<RecordBatch> restored_;     // Guarded by mutex_: for restore
  uint64_t nextId_ = 1;                   // Guarded by mutex_.
  uint64_t nextNumber_ = 1;               // Guarded by mutex_.
  uint64_t activeId_ = 0;                 // Guarded by mutex_: 0 none
  int activeFd_ = -1;                     // Guarded by mutex_.
  char* map_ = nullptr;                   // Guarded by mutex_: the active segment's
  std::size_t capacity_ = 0;              // Guarded by mutex_: its mapped bytes
  std::size_t activeBytes_ = 0;           // Guarded by mutex_.
  bool failureLogged_ = false;            // Guarded by mutex_.
  uint64_t recordsWritten_ = 0;           // Guarded by mutex_.
  uint64_t bytesWritten_ = 0;             // Guarded by mutex_.
};

}  // namespace tavok
