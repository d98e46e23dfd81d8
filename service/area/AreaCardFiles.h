#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ProfileDocument.h"

namespace tavok {

// The area server's two card files, in the host program's folder:
//   .\antiback.ini [pos]    card key -> next allowed direction
//       0 or absent: any, 1: entry, 2: exit, 3: exempt, -1: right deleted
//   .\remain.ini   [remain] card key -> remaining passes
//       65535 or absent: unlimited; 60000 or more: entries left * 100 +
//       exits left + 60000; below 60000: passes left in either direction
constexpr int kAnyDirection = 0;
constexpr int kExempt = 3;
constexpr int kUnlimited = 65535;
constexpr int kSeparateCounts = 60000;

// The key of a card in both files: with hi != 0 "%08u%09u" and the check
// character of those digits (an 18-character ID number), else "%010u" of lo.
// Verification and the rights commands key a card alike.
std::string areaCardKey(uint32_t hi, uint32_t lo);

// The decimal text of a 16-bit value.
std::string u16ToText(uint16_t value);

// The two files as tables in memory: loaded when made, read and changed
// as the profile functions read and change the files, and written back
// whole by writeBack, in the form a profile write of each change would have
// left them (a cleared table deletes its file). writeBack keeps a second
// copy of each table of its own, brought up to date with the changes made
// since its last call, so the tables are locked only to hand those over:
// nothing the server does waits for a file, nor for a file's content to be
// put together. Other parts of the service do not touch the files; a change
// made to them by hand while the tables live is overwritten. Any thread;
// guarded by one mutex of its own.
class AreaCardTables {
 public:
  AreaCardTables();

  int position(const std::string& key);
  void setPosition(const std::string& key, const std::string& value);
  int remaining(const std::string& key);
  void setRemaining(const std::string& key, const std::string& value);
  // Both tables emptied, both files to be deleted.
  void clear();

  // Writes the tables changed since the last write-back; false when a file
  // could not be written (the table stays changed, for the next call).
  // Called by one thread at a time.
  bool writeBack();

 private:
  // One change as the table took it; clear for the file deleted.
  struct Change {
    bool clear = false;
    std::string key, value;
  };
  struct Table {
    Table(const char* file, const char* section);
    const char* file;
    const char* section;
    platform::ProfileDocument document;  // Guarded by mutex_.
    std::vector<Change> changes;         // since the last writeBack; guarded by mutex_
    platform::ProfileDocument written;   // writeBack's own copy
    bool unsaved = false;                // writeBack's: the last save failed
  };
  bool writeBack(Table& table);

  std::mutex mutex_;
  Table positions_;  // Guarded by mutex_.
  Table remaining_;  // Guarded by mutex_.
};

}  // namespace tavok
