#pragma once
#include <string>

namespace tavok {

// One user of a record-server download page, its texts in GBK as the
// server sent them (no control byte: such users are refused).
struct DownloadedUser {
  int userId = 0;        // USERID
  std::string name;      // USERNAME
  std::string idNumber;  // CERTSN + "0000" + check character; "" without CERTSN
  std::string cardId;    // CID
  bool operator==(const DownloadedUser&) const = default;
};

}  // namespace tavok
