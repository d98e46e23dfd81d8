#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "utility/parsing/MsgRecord.h"

namespace tavok {

// The entries of a record journal segment: a mark, the body's length and
// its CRC-32 (4 bytes each, little-endian), then the body.
// - "TVKJ" a record: its number (8 bytes), then the record in the spool's
//   form;
// - "TVKF" the numbers from first to last forgotten (8 bytes each): those
//   records were stored or spooled.

std::string journalRecordEntry(uint64_t number, const MsgRecord& record);
std::string journalForgetEntry(uint64_t first, uint64_t last);

struct JournalEntry {
  bool isRecord = false;
  uint64_t number = 0;           // a record's
  uint64_t first = 0, last = 0;  // a forget entry's
  MsgRecord record;
};

// The next entry of a segment; false at its end, which is the end of the
// file or zero bytes (a killed process leaves its last segment zero-filled
// after its last entry), or at an entry that is torn or fails its check
// (torn is true then).
bool readJournalEntry(std::FILE* file, JournalEntry& entry, bool& torn);

}  // namespace tavok
