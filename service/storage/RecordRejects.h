#pragma once
#include <string>
#include <vector>

#include "service/storage/RecordDatabase.h"
#include "utility/parsing/MsgRecord.h"

namespace tavok {

// The reject file: the records the database refused for their content, one
// line per record: the record in the spool's form (RecordSpool.h) as
// lower-case hexadecimal, a tab, and the database's error. Written by
// appending whole lines. A reload file has the same form; the start stores
// its records (the operator renames the reject file to it once the table
// takes them). One user at a time.

// Appends the records; false (with a log line) when the file cannot be
// written.
bool appendToRejectFile(const std::string& path, const std::vector<RefusedRecord>& records);

// The records of a reject file, in order; unreadable counts the lines that
// hold no record. False when the file cannot be read.
bool readRejectFile(const std::string& path, std::vector<MsgRecord>& records,
                    std::size_t& unreadable);

}  // namespace tavok
