#pragma once
#include <string>

#include "service/storage/RecordBatch.h"

namespace tavok {

// Sends each record of the batch, in order, as one GET of the address made
// from the template ([common] save-rec-url, RecordTemplate.h) with these
// texts, each percent-encoded byte by byte (GBK bytes as %XX, unreserved
// characters as they are): card number, time text, the open-door text,
// device id, door, reader, direction, info, then thirteen empty texts. The
// address keeps at most 1,023 characters. The answers are not examined and
// nothing is retried. Any thread.
void uploadRecords(const RecordBatch& batch, const std::string& urlTemplate);

}  // namespace tavok
