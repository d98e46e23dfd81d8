#pragma once
#include <vector>

#include "service/JournalTicket.h"
#include "utility/parsing/MsgRecord.h"

namespace tavok {

// The records one hand-over passes to the database pool for storing; the
// database worker that takes it owns it.
struct RecordBatch {
  std::vector<MsgRecord> records;
  JournalTicket journal;  // handed back to the journal once stored or spooled
};

}  // namespace tavok
