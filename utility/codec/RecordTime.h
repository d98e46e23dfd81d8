#pragma once
#include <cstdint>

namespace tavok {

// The moment a record was made, laid out as a database timestamp.
struct RecordTime {
  int32_t year = 1900;
  int32_t month = 1;
  int32_t day = 1;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t fraction = 0;
  int32_t precision = 0;
  bool operator==(const RecordTime&) const = default;
};

}  // namespace tavok
