/*
 * Joins report fields with "|" in their fixed order; empty fields keep their place.
 */
#include "ReportText.h"

#include <array>

namespace tavoksim {

std::string ReportText::text() const {
  const std::array<const std::string*, 13> fields{
      &cardNo,    &field1,     &deviceId, &resultCode, &logTime, &reader, &door,
      &direction, &deviceName, &msgType,  &msgSubtype, &hexCard, &field12};
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) out += '|';
    out += *fields[i];
  }
  // Field 12 is followed by three separators, so fields 13 and 14 are empty and the flag lands in
  // field 15.
  if (recordFlag) out += "|||" + std::to_string(*recordFlag);
  return out;
}

std::string shortReportText(const std::string& card10, const std::string& source) {
  return card10 + source;
}

}  // namespace tavoksim
