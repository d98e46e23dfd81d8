#pragma once
#include <string>
#include <vector>

#include "service/recordserver/DownloadedUser.h"

namespace tavok {

// What the maintenance thread asks of the record server, one call after
// the other on that thread. Each call makes its own connection and returns
// within the configured time-outs whatever the server does, so a silent or
// failing server never holds the caller: it gets -1 and stops paging.
class RecordServer {
 public:
  virtual ~RecordServer() = default;

  // Downloads the next page of users (after [updown] index) and appends
  // them to users. Returns 0 when the exchange is off; -1 when the server
  // cannot be reached, does not answer, answers something else or reports
  // an error (then error gets its ERRORMESSAGE) or a USERID that is not a
  // number within the int range (the page is refused, logged); 1 when
  // another page follows; 0 after the last page (also a page without users,
  // or one that does not move past the index sent: its users are not
  // appended). The index moves only forward.
  virtual int downloadUserInfo(std::vector<DownloadedUser>& users, std::string& error) = 0;

  // Uploads the pass records stored since [updown] last-upload-log in
  // batches, advancing that watermark after each acknowledged batch.
  // Returns 0 when the exchange is off or after the batches (also when a
  // batch was refused or not answered: the rest waits for the next call);
  // -1 when the server cannot be reached or an answer is something else.
  virtual int uploadPassRecords() = 0;
};

}  // namespace tavok
