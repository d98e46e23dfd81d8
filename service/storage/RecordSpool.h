#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "utility/parsing/MsgRecord.h"

namespace tavok {

// The spool file of records waiting for the record database: one entry per
// record, each "TVKR", its length (4 bytes, little-endian) and the record's
// fields in a fixed order, every text behind its own length. Written by
// appending whole entries; a torn last entry (the process ended during a
// write) is left unread, with one log line. One user at a time.

// Appends the records; false (with a log line) when the file cannot be
// written, the records that were written stay in it. With sync it returns
// once they are on the disk.
bool appendToSpool(const std::string& path, const std::vector<MsgRecord>& records,
                   bool sync = false);

// Reads a spool file entry by entry.
class SpoolReader {
 public:
  explicit SpoolReader(const std::string& path);
  ~SpoolReader();
  SpoolReader(const SpoolReader&) = delete;
  SpoolReader& operator=(const SpoolReader&) = delete;

  bool isOpen() const { return file_ != nullptr; }
  // The next record; false at the end (or at an unreadable entry).
  bool next(MsgRecord& record);

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
};

// The records a spool file holds that can be read (0 without a file).
std::size_t countSpoolRecords(const std::string& path);

// One record as a spool entry's body, and back (false: not a record).
std::string encodeSpoolRecord(const MsgRecord& record);
bool decodeSpoolRecord(const std::string& bytes, MsgRecord& record);

}  // namespace tavok
