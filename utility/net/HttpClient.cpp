/*
 * Runs blocking HTTP exchanges over libcurl, each on an easy handle of its own that is freed when
 * the exchange ends. Both GETs share one set of options and give libcurl a write callback that
 * checks the status before it takes a byte, so an error page reaches neither the caller's text nor
 * the file. The POST collects the whole answer first, judges the status afterwards and tries again
 * only while no connection was made. All three call beforeBlocking first, so answers held in the
 * thread's send batch do not wait behind the exchange. Failures and exceptions inside the exchange
 * become -1 or an empty string.
 */
#include "utility/net/HttpClient.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/Files.h"
#include "platform/Threads.h"
#include "utility/base/BlockingCall.h"
#include "utility/base/TextHelpers.h"

namespace tavok {

namespace {

constexpr long kGetConnectTimeoutSeconds = 60;
constexpr long kGetStallSeconds = 30;  // abort a GET when no byte came for this long
constexpr long kMaxRedirects = 5;

// Guards gCaFile, which one thread may replace while others set up their requests.
std::mutex gCaMutex;
std::string gCaFile;

// Must run before the first easy handle is made. Threads that arrive together wait here until the
// one global initialisation has finished.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns one easy handle and cannot be copied, so the handle is cleaned up once. get() is null when
// libcurl could not create it, and callers check that before setting options.
class EasyHandle {
 public:
  EasyHandle() : handle_(curl_easy_init()) {}
  ~EasyHandle() {
    if (handle_) curl_easy_cleanup(handle_);
  }
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
  CURL* get() const { return handle_; }

 private:
  CURL* handle_;
};

// Owns the header lines of a request. libcurl keeps only a pointer to the list, so this object
// must outlive every transfer that uses it.
class HeaderList {
 public:
  ~HeaderList() {
    if (list_) curl_slist_free_all(list_);
  }
  void add(const std::string& header) { list_ = curl_slist_append(list_, header.c_str()); }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

void commonOptions(CURL* curl, const std::string& url) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would disturb the other threads of
  // the process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "HttpClient");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  // The lock is needed only until libcurl has copied the path; a later change of gCaFile does not
  // affect this handle.
  std::lock_guard<std::mutex> lock(gCaMutex);
  if (!gCaFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, gCaFile.c_str());
}

void getOptions(CURL* curl, const std::string& url) {
  commonOptions(curl, url);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  // A redirect is held to the same two schemes as the first address, so an answer cannot lead the
  // GET to a local file or another protocol.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kGetConnectTimeoutSeconds);
  // Together with the next option this ends a GET whose speed stays below one byte a second for
  // kGetStallSeconds. There is no limit on the total time, so a large download may run as long as
  // it keeps moving.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kGetStallSeconds);
}

// Gives 0 until a status line has arrived. The write callbacks can rely on it because the headers
// come before the body.
long responseCode(CURL* curl) {
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

void printLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// GET into a text: the body is taken only from a 200 answer.
struct TextSink {
  CURL* curl;
  std::string* out;
};

// Returning fewer bytes than were offered makes libcurl stop the transfer with a write error,
// which is how a body with another status is refused.
size_t appendText(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<TextSink*>(user);
  if (responseCode(sink->curl) != 200) return 0;
  sink->out->append(data, size * count);
  return size * count;
}

// GET into a file: the temporary file is created when the first byte of a
// 200 answer arrives.
struct FileSink {
  CURL* curl;
  std::string tempPath;
  std::FILE* file = nullptr;
  bool createFailed = false;
  bool writeFailed = false;
};

// Records the failure in the sink because the write callback can only return a count; saveHttpFile
// reads the flag later to choose its console line.
bool createTemp(FileSink& sink) {
  sink.file = platform::openFile(sink.tempPath, "wb");
  if (!sink.file) sink.createFailed = true;
  return sink.file != nullptr;
}

size_t writeFileBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  if (responseCode(sink->curl) != 200) return 0;
  if (!sink->file && !createTemp(*sink)) return 0;
  if (std::fwrite(data, size, count, sink->file) != count) {
    sink->writeFailed = true;
    return 0;
  }
  return size * count;
}

// A POST aborts when no byte moved for timeoutMs.
struct StallGuard {
  std::chrono::steady_clock::time_point lastMove;
  curl_off_t lastDown = 0;
  curl_off_t lastUp = 0;
  std::chrono::milliseconds limit;
};

// libcurl calls this regularly during a transfer, and a nonzero return aborts it. Movement in
// either direction restarts the wait, so a slow upload is not taken for a stall. With a limit of
// 5000 ms and the last byte at second 2, the first call after second 7 aborts.
int checkStall(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* guard = static_cast<StallGuard*>(user);
  auto now = std::chrono::steady_clock::now();
  if (down != guard->lastDown || up != guard->lastUp) {
    guard->lastDown = down;
    guard->lastUp = up;
    guard->lastMove = now;
    return 0;
  }
  return now - guard->lastMove > guard->limit ? 1 : 0;
}

// Collects the body whatever the status; postHttpString looks at the status once the transfer is
// over.
size_t appendRaw(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

struct PostTarget {
  std::string url;  // rebuilt from scheme, host, port and path
};

// host[:port] and path as the service has always read them; only an "https"
// scheme changes the protocol (TLS, default port 443).
bool parsePostUrl(const std::string& url, PostTarget& target) {
  std::size_t slashes = url.find("//");
  if (slashes == std::string::npos) return false;
  std::string scheme = toLowerCopy(url.substr(0, slashes));
  bool tls = scheme == "https:";
  std::string rest = url.substr(slashes + 2);
  std::size_t slash = rest.find('/');
  std::string hostPart = slash == std::string::npos ? rest : rest.substr(0, slash);
  std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
  std::string host = hostPart;
  int port = 0;
  std::size_t colon = hostPart.find(':');
  if (colon != std::string::npos) {
    host = hostPart.substr(0, colon);
    port = static_cast<uint16_t>(toInt(hostPart.substr(colon + 1)));
  }
  if (port == 0) port = tls ? 443 : 80;
  target.url = std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(port) + path;
  return true;
}

// Ends every line with "\r\n", also a last line that had no line end: "a\nb" becomes "a\r\nb\r\n",
// and so does "a\nb\n". An empty body stays empty.
std::string withLineEnds(const std::string& body) {
  std::string answer;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    answer.append(body, start, end - start);
    answer += "\r\n";
    start = end + 1;
  }
  return answer;
}

// Tells whether a failed POST may be repeated. libcurl reports a timeout during the connect and
// one after it with the same code; a connect time of 0 marks the first kind, where the server
// cannot have received the request.
bool notConnected(CURL* curl, CURLcode result) {
  if (result == CURLE_COULDNT_CONNECT) return true;
  if (result != CURLE_OPERATION_TIMEDOUT) return false;
  curl_off_t connectTime = 0;
  curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectTime);
  return connectTime == 0;
}

}  // namespace

std::string urlForDisplay(const std::string& url) {
  std::size_t slashes = url.find("//");
  std::size_t start = slashes == std::string::npos ? 0 : slashes + 2;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  std::size_t at = url.rfind('@', end);
  if (at == std::string::npos || at < start) return url;
  std::size_t colon = url.find(':', start);
  // A colon after the '@' belongs to the port, as in "bob@host:80", so there is no password to
  // hide.
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

void setHttpCaFileForTests(const std::string& path) {
  std::lock_guard<std::mutex> lock(gCaMutex);
  gCaFile = path;
}

int getHttpString(const std::string& url, std::string& out) {
  beforeBlocking();
  int result = -1;
  try {
    initCurlOnce();
    EasyHandle curl;
    if (curl.get()) {
      getOptions(curl.get(), url);
      TextSink sink{curl.get(), &out};
      curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendText);
      curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
      CURLcode code = curl_easy_perform(curl.get());
      // Both tests are needed: a 404 without a body never reaches appendText, so libcurl reports
      // success for it.
      if (code == CURLE_OK && responseCode(curl.get()) == 200) result = 0;
    }
  } catch (...) {
    result = -1;
  }
  printLine("getHttpString return =" + std::to_string(result) + ", remote=" + urlForDisplay(url) +
            "\n");
  return result;
}

int saveHttpFile(const std::string& url, const std::string& localPath) {
  beforeBlocking();
  int result = -1;
  // The thread id in the name keeps two threads that save to the same path from writing into one
  // temporary file.
  FileSink sink{nullptr, localPath + ".download-" + std::to_string(platform::threadId())};
  try {
    initCurlOnce();
    EasyHandle curl;
    if (curl.get()) {
      sink.curl = curl.get();
      getOptions(curl.get(), url);
      curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, writeFileBody);
      curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
      CURLcode code = curl_easy_perform(curl.get());
      bool complete = code == CURLE_OK && responseCode(curl.get()) == 200;
      if (complete && !sink.file) createTemp(sink);  // an empty body
      if (sink.file) {
        // Closing writes out the buffered bytes, so a full disk may show only here. The file must
        // be closed before it is moved into place.
        bool closed = std::fclose(sink.file) == 0;
        sink.file = nullptr;
        if (complete && closed && !sink.writeFailed && platform::moveFile(sink.tempPath, localPath))
          result = 0;
        else
          platform::removeFile(sink.tempPath);
      }
    }
  } catch (...) {
    result = -1;
  }
  // The file is still open here only when an exception cut the exchange short.
  if (sink.file) {
    std::fclose(sink.file);
    platform::removeFile(sink.tempPath);
  }
  if (sink.createFailed) {
    printLine("save local file fail, remote name=" + urlForDisplay(url) +
              ", local name=" + localPath + "\n");
    return -1;
  }
  printLine("save local return =" + std::to_string(result) + ", remote=" + urlForDisplay(url) +
            ", local=" + localPath + "\n");
  return result;
}

std::string postHttpString(const std::string& url, const std::string& body, int timeoutMs,
                           int connectRetries, const std::string& headers) {
  beforeBlocking();
  try {
    PostTarget target;
    if (!parsePostUrl(url, target)) return {};
    initCurlOnce();
    HeaderList headerList;
    if (headers.empty()) {
      headerList.add("Content-Type: application/x-www-form-urlencoded");
    } else {
      for (const std::string& line : splitText(headers, "\r\n")) headerList.add(line);
    }
    // A header name without a value removes that header, so libcurl does not hold back a larger
    // body waiting for a "100 Continue".
    headerList.add("Expect:");
    int attempts = connectRetries > 0 ? connectRetries : 1;
    // At least 1 ms, because libcurl takes a connect timeout of 0 as its own long default.
    long limit = timeoutMs > 0 ? timeoutMs : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
      EasyHandle curl;
      if (!curl.get()) return {};
      std::string raw;
      StallGuard guard{std::chrono::steady_clock::now(), 0, 0, std::chrono::milliseconds(limit)};
      commonOptions(curl.get(), target.url);
      curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
      // libcurl does not copy the body; the caller's string stays in place through the transfer.
      // The size is passed separately, so zero bytes in the body are sent too.
      curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headerList.get());
      curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, limit);
      // Without this libcurl never calls checkStall.
      curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, checkStall);
      curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &guard);
      curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendRaw);
      curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &raw);
      CURLcode code = curl_easy_perform(curl.get());
      if (code == CURLE_OK) {
        long status = responseCode(curl.get());
        return status >= 200 && status < 300 ? withLineEnds(raw) : std::string();
      }
      // After a connection was made the server may already have acted on the request, so it is not
      // sent twice.
      if (!notConnected(curl.get(), code)) return {};
    }
  } catch (...) {
  }
  return {};
}

}  // namespace tavok
