#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "utility/wire/RightsEntry.h"

namespace tavok {

// One right of a rights packet; on the wire 28 bytes:
//   0 0xDD  1 operation  2 records in the packet  3 index from 0  4 RightsEntry
struct RightsRecord {
  uint8_t operation = 1;
  RightsEntry entry;
};

constexpr std::size_t kRightsRecordSize = 28;
constexpr std::size_t kRightsPacketHeader = 20;
constexpr std::size_t kMaxRightsRecords = 30;

// The operation of a rights line: its sequence field ("序号") when that is
// 1, 2, 3 or 4, else 1.
uint8_t rightsOperation(const std::string& sequenceField);

// The data of the 0x56 answer after the record flag, 20 + 28 n bytes:
// 16 zero bytes, 0xDD 0xDD, 28, n, then the n records (1 <= n <= 30).
std::vector<uint8_t> rightsPacketBytes(const std::vector<RightsRecord>& records);

}  // namespace tavok
