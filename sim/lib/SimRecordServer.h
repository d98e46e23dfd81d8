// A record server on loopback: answers user downloads from a given user
// list, acknowledges pass-record uploads and reports every request it
// takes. Its answers are built here, independently of the library.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LoopbackAddress.h"

namespace tavoksim {

// One user of the list; texts UTF-8, sent as given (not escaped).
struct SimUser {
  long id = 0;
  std::string name;
  std::string certSn;
  std::string cid;
};

struct RecordServerOptions {
  Endpoint listen{0x7F000001, 3000};  // port 0: any free port
  std::vector<SimUser> users;
  std::optional<long> total;          // TOTALRECORD; default the number of users
  long errorCode = 0;                 // ERRORCODE of every download answer
  std::string errorMessage;           // its ERRORMESSAGE, and that of a refused upload
  long failUpload = 0;                // the n-th upload gets ERRORCODE 1 (0: none)
  bool silent = false;                // take requests, never answer
  long splitMs = 0;                   // each answer in two pieces this far apart
  bool lowerCase = false;             // element names in small letters
  std::optional<std::string> answer;  // this text as every answer instead
  long count = 100;                   // requests answered before it ends
  long duration = 60;                 // seconds before it ends
};

// The download answer for the page after user `after`, at most `count`
// users (in id order) long.
std::string downloadAnswer(const RecordServerOptions& options, long after, long count);
// The upload answer.
std::string uploadAnswer(const RecordServerOptions& options, long errorCode,
                         const std::string& message);
// The decimal number after "<element>" in a request; nullopt when absent.
std::optional<long> requestNumber(std::string_view request, std::string_view element);
// Bytes with control bytes as \xHH and '\' as \\, for printing.
std::string visibleText(std::string_view bytes);

// Serves one connection at a time. A request is what arrives up to
// "</VARNEK>". It ends once `count` requests were taken and the client has
// closed, after `duration` seconds, or when *interrupted is set.
class SimRecordServer {
 public:
  using Print = std::function<void(const std::string& line)>;

  explicit SimRecordServer(RecordServerOptions options);
  ~SimRecordServer();
  SimRecordServer(const SimRecordServer&) = delete;
  SimRecordServer& operator=(const SimRecordServer&) = delete;

  bool listen(std::string* error);
  std::uint16_t port() const { return port_; }
  // The number of requests taken.
  long run(const Print& print, const volatile std::sig_atomic_t* interrupted);

 private:
  void serve(int fd, const Print& print, const volatile std::sig_atomic_t* interrupted);
  void answer(int fd, const std::string& request, const Print& print);
  bool ended(const volatile std::sig_atomic_t* interrupted) const;

  RecordServerOptions options_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  long requests_ = 0;
  long uploads_ = 0;
  long long deadlineMs_ = 0;
};

}  // namespace tavoksim
