/*
 * Plays a record service on a loopback TCP port, answering download and upload requests with
 * XML-like text built from the options. listen must succeed before run, which sets the deadline
 * and takes one connection at a time. serve gathers bytes until a request is complete, and answer
 * numbers it, picks the reply and sends it. The request and upload counters run on across
 * connections, and progress goes out as text lines through the caller's print function.
 */
#include "SimRecordServer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace tavoksim {
namespace {

constexpr char kProlog[] = "<xml version=\"1.0\" encoding=\"utf-8\">";
constexpr std::string_view kRequestEnd = "</VARNEK>";
constexpr std::size_t kRequestRoom = 65536;  // taken as a request even without its end

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Names are lowered byte by byte; the cast to unsigned char is needed because tolower is undefined
// for negative values.
std::string elementName(const RecordServerOptions& options, std::string name) {
  if (options.lowerCase) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

std::string element(const RecordServerOptions& options, const std::string& name,
                    const std::string& value) {
  const std::string n = elementName(options, name);
  return "<" + n + ">" + value + "</" + n + ">";
}

std::string wrapped(const RecordServerOptions& options, const std::string& root,
                    const std::string& inner) {
  return kProlog + element(options, root, inner);
}

// send may take only part of the bytes, so the view shrinks until nothing is left. MSG_NOSIGNAL
// turns a connection closed by the peer into a false result instead of a SIGPIPE that would end
// the process.
bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::size_t countOf(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

}  // namespace

// Pages through the users by id: those above after, in ascending order, cut to count. With ids 3,
// 1, 2, after 1 and count 1, the page holds user 2, RECORDCOUNT is 1 and TOTALRECORD is 3 unless
// options.total overrides it. An error code other than 0 leaves the page empty but still reports
// the total.
std::string downloadAnswer(const RecordServerOptions& options, long after, long count) {
  std::vector<SimUser> page;
  if (options.errorCode == 0) {
    for (const SimUser& u : options.users) {
      if (u.id > after) page.push_back(u);
    }
    std::stable_sort(page.begin(), page.end(),
                     [](const SimUser& a, const SimUser& b) { return a.id < b.id; });
    // A negative count means no limit; the sign is tested first because the cast would turn it
    // into a huge number.
    if (count >= 0 && page.size() > static_cast<std::size_t>(count))
      page.resize(static_cast<std::size_t>(count));
  }
  std::string users;
  for (const SimUser& u : page) {
    users += element(options, "USER",
                     element(options, "USERID", std::to_string(u.id)) +
                         element(options, "USERNAME", u.name) +
                         element(options, "CERTSN", u.certSn) + element(options, "CID", u.cid));
  }
  const long total = options.total.value_or(static_cast<long>(options.users.size()));
  return wrapped(options, "DownloadUserInfoResponse",
                 element(options, "ERRORCODE", std::to_string(options.errorCode)) +
                     element(options, "RECORDCOUNT", std::to_string(page.size())) +
                     element(options, "TOTALRECORD", std::to_string(total)) +
                     element(options, "ERRORMESSAGE", options.errorMessage) +
                     element(options, "USERS", users));
}

std::string uploadAnswer(const RecordServerOptions& options, long errorCode,
                         const std::string& message) {
  return wrapped(options, "UploadPassRecordResponse",
                 element(options, "ERRORCODE", std::to_string(errorCode)) +
                     element(options, "ERRORMESSAGE", message));
}

// Reads the number right after the first opening tag of that name, matching case exactly.
// "<USERID>12</USERID>" gives 12, since strtol stops at the next tag; a missing tag or one without
// a number gives nullopt.
std::optional<long> requestNumber(std::string_view request, std::string_view name) {
  const std::string opening = "<" + std::string(name) + ">";
  const auto at = request.find(opening);
  if (at == std::string_view::npos) return std::nullopt;
  // The copy gives strtol the terminating null that a string_view lacks, and 24 characters bound
  // how much is read.
  const std::string rest(request.substr(at + opening.size(), 24));
  char* end = nullptr;
  const long value = std::strtol(rest.c_str(), &end, 10);
  if (end == rest.c_str()) return std::nullopt;
  return value;
}

std::string visibleText(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    // Doubling the backslash keeps a literal "\x0A" in the input distinct from an escaped newline.
    if (c == '\\') {
      out += "\\\\";
    } else if (b < 0x20 || b == 0x7F) {
      // Room for the backslash, the x, two hex digits and the null. Bytes from 0x80 up are not
      // escaped, so UTF-8 text stays readable.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

SimRecordServer::SimRecordServer(RecordServerOptions options) : options_(std::move(options)) {}

SimRecordServer::~SimRecordServer() {
  if (listener_ >= 0) ::close(listener_);
}

bool SimRecordServer::listen(std::string* error) {
  if ((options_.listen.address >> 24) != 127) {
    if (error) *error = "the record server listens inside 127.0.0.0/8 only";
    return false;
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Must be set before bind to have effect; it lets the port be taken again while old connections
  // linger in TIME_WAIT.
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in at = socketAddress(options_.listen.address, options_.listen.port);
  // getsockname fills this with the port really bound, which matters when port 0 leaves the choice
  // to the system.
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    if (error)
      *error = "cannot listen on " + endpointText(options_.listen.address, options_.listen.port);
    return false;
  }
  port_ = ntohs(bound.sin_port);
  return true;
}

// The flag pointer may be null; the deadline is on the steady clock, so changes to the system time
// don't move it.
bool SimRecordServer::ended(const volatile std::sig_atomic_t* interrupted) const {
  return (interrupted && *interrupted) || nowMs() >= deadlineMs_;
}

long SimRecordServer::run(const Print& print, const volatile std::sig_atomic_t* interrupted) {
  deadlineMs_ = nowMs() + options_.duration * 1000;
  long connections = 0;
  // The count is tested between connections only, so a client that stays connected can push
  // requests_ past it.
  while (!ended(interrupted) && requests_ < options_.count) {
    pollfd p{listener_, POLLIN, 0};
    // Waking every 100 ms lets the loop test the deadline and the interrupt flag while no client
    // comes.
    if (::poll(&p, 1, 100) <= 0) continue;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections;
    print("connection from " + endpointText(ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)));
    serve(fd, print, interrupted);
    ::close(fd);
  }
  print("served " + std::to_string(requests_) + " requests on " + std::to_string(connections) +
        " connections");
  return requests_;
}

void SimRecordServer::serve(int fd, const Print& print,
                            const volatile std::sig_atomic_t* interrupted) {
  const long before = requests_;
  // Bytes received but not yet answered; a request may arrive in several pieces, or several
  // requests in one.
  std::string pending;
  const char* why = "closed by the client";
  while (true) {
    if (ended(interrupted)) {
      why = "closed by the record server";
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // Both an orderly close and a receive error end here, with the same reason in the log.
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    // Answers every complete request in the buffer, in order, and leaves the start of the next one
    // for later bytes.
    for (auto end = pending.find(kRequestEnd); end != std::string::npos;
         end = pending.find(kRequestEnd)) {
      answer(fd, pending.substr(0, end + kRequestEnd.size()), print);
      pending.erase(0, end + kRequestEnd.size());
    }
    if (pending.size() >= kRequestRoom) {
      answer(fd, pending, print);
      pending.clear();
    }
  }
  if (!pending.empty())
    print("unfinished request, " + std::to_string(pending.size()) +
          " bytes: " + visibleText(pending));
  print("connection " + std::string(why) + " after " + std::to_string(requests_ - before) +
        " requests");
}

void SimRecordServer::answer(int fd, const std::string& request, const Print& print) {
  // Numbered before any early return, so unanswered requests count towards the limit too.
  const std::string number = std::to_string(++requests_);
  print("request " + number + ", " + std::to_string(request.size()) +
        " bytes: " + visibleText(request));
  // With a count of 2, the third request on an open connection is logged but gets no answer.
  if (requests_ > options_.count) return print("answer " + number + ": none (count reached)");
  if (options_.silent) return print("answer " + number + ": none (silent)");
  std::string text;
  std::string what;
  if (request.find("<COMMAND>DownloadUserInfo</COMMAND>") != std::string::npos) {
    // A request without these numbers starts from user 0 with a count of 0, so its page is empty.
    const long after = requestNumber(request, "USERID").value_or(0);
    const long count = requestNumber(request, "RECORDCOUNT").value_or(0);
    text = downloadAnswer(options_, after, count);
    what = "download after user " + std::to_string(after);
  } else if (request.find("<COMMAND>UploadPassRecord</COMMAND>") != std::string::npos) {
    // Refuses just the upload whose running number equals failUpload; later ones are acknowledged
    // again.
    const bool refused = ++uploads_ == options_.failUpload;
    const std::string message =
        options_.errorMessage.empty() ? "upload refused" : options_.errorMessage;
    text = uploadAnswer(options_, refused ? 1 : 0, refused ? message : "");
    what = "upload of " + std::to_string(countOf(request, "<RECORD>")) + " records " +
           (refused ? "refused" : "acknowledged");
  } else {
    return print("answer " + number + ": none (unknown command)");
  }
  // The given text replaces only the body, after the command was recognised, so uploads are still
  // counted and an unknown command still gets no answer.
  if (options_.answer) {
    text = *options_.answer;
    what += ", the given text";
  }
  // With splitMs above 0 a text of 101 bytes leaves as 50 bytes, a pause, then 51. Otherwise half
  // is the full size and the second send is skipped.
  const std::size_t half = options_.splitMs > 0 ? text.size() / 2 : text.size();
  bool sent = sendAll(fd, std::string_view(text).substr(0, half));
  if (sent && half < text.size()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.splitMs));
    sent = sendAll(fd, std::string_view(text).substr(half));
  }
  print("answer " + number + ": " + what + ", " + std::to_string(text.size()) + " bytes" +
        (sent ? "" : " (send failed)"));
}

}  // namespace tavoksim
