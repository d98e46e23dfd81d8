#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "service/recordserver/RecordServer.h"
#include "service/recordserver/RecordServerSettings.h"
#include "utility/db/db.h"

namespace tavok {

// The record server over TCP with the XML texts of RecordServerRequest.h
// and RecordServerAnswer.h, configured as RecordServerSettings.h says. The
// exchange is plain TCP without authentication: the record server belongs
// on a trusted network.
//
// Each call: one connection, connected within [updown] timeouts seconds,
// a pause before the first request, then per request one send and a
// receive until the answer's closing element, the peer's close, 10,240
// bytes or the receive time-out, whichever comes first. The connection is
// closed when the call ends.
class RecordServerClient : public RecordServer {
 public:
  // connectPause: the wait between connecting and the first request;
  // receiveSeconds: the receive time-out, at least 1 (by default [updown]
  // timeouts read once per process); photo: the uploaded records' photo
  // files (by default read from the current folder's config.ini now).
  explicit RecordServerClient(std::chrono::milliseconds connectPause = std::chrono::seconds(2),
                              int receiveSeconds = recordServerReceiveTimeout(),
                              PhotoFileSettings photo = readPhotoFileSettings())
      : connectPause_(connectPause),
        receiveSeconds_(receiveSeconds < 1 ? 1 : receiveSeconds),
        photo_(photo) {}

  int downloadUserInfo(std::vector<DownloadedUser>& users, std::string& error) override;
  int uploadPassRecords() override;

 private:
  std::chrono::milliseconds connectPause_;
  int receiveSeconds_;
  PhotoFileSettings photo_;
};

}  // namespace tavok
