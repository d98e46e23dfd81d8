// The "|"-separated report text a controller sends for a card swipe, a bar
// code, an identity document or an event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavoksim {

struct ReportText {
  std::string cardNo;                       // field 0: card, bar-code or identity number
  std::string field1;                       // field 1: passed through
  std::string deviceId;                     // field 2
  std::string resultCode;                   // field 3: controller result code, decimal
  std::string logTime;                      // field 4
  std::string reader;                       // field 5
  std::string door;                         // field 6
  std::string direction;                    // field 7: 1 in, 2 out
  std::string deviceName;                   // field 8
  std::string msgType;                      // field 9: record kind code
  std::string msgSubtype;                   // field 10: event kind code
  std::string hexCard;                      // field 11
  std::string field12;                      // field 12
  std::optional<std::uint32_t> recordFlag;  // field 15, decimal

  // Fields 0 to 12, then 13 and 14 empty and field 15 when a record flag is
  // set: 13 or 16 fields.
  std::string text() const;
};

// The one-field form: the first 10 characters are the card number, the
// rest is the source text.
std::string shortReportText(const std::string& card10, const std::string& source);

}  // namespace tavoksim
