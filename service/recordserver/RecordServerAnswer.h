#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "service/recordserver/DownloadedUser.h"

namespace tavok {

// The record server's answers. Element names match in any letter case;
// numbers are the decimal number right after the opening element (0 when
// absent), texts what stands between the opening and the closing element
// ("" when absent), taken as they are.

// True when the received bytes hold the closing element of either answer
// (</DownloadUserInfoResponse> or </UploadPassRecordResponse>, any case):
// the answer is complete.
bool answerComplete(std::string_view received);

struct RecordServerAnswer {
  bool isResponse = false;   // the answer's element name occurs
  int errorCode = 0;         // ERRORCODE
  int recordCount = 0;       // RECORDCOUNT (read, not used)
  int totalRecord = 0;       // TOTALRECORD
  std::string errorMessage;  // ERRORMESSAGE
  // A download with ERRORCODE 0: the complete users in order, up to the
  // first one with an element missing, without those refused.
  std::vector<DownloadedUser> users;
  // Users whose texts hold a control byte (a line break would make list
  // lines of its own), by USERID; they still count for the largest id.
  std::vector<int> refusedUserIds;
  int largestUserId = -1;  // over every complete user; -1 for none
  // The first USERID that is not a decimal number within the int range
  // (as it stood, cut to 40 bytes); the page is then not to be taken at
  // all, since its ids cannot move the index.
  bool badUserId = false;
  std::string badUserIdText;
};

// A GBK answer text.
RecordServerAnswer parseDownloadAnswer(std::string_view answer);
RecordServerAnswer parseUploadAnswer(std::string_view answer);

// The ID number of a downloaded CERTSN: CERTSN, "0000" and the check
// character over the first 17 characters of the two; "" for an empty one.
std::string downloadedIdNumber(const std::string& certSn);

}  // namespace tavok
