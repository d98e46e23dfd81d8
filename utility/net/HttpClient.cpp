#include "utility/net/HttpClient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/Files.h"
#include "platform/Threads.h"
#include "utility/base/BlockingCall.h"
#include "utility/net/HttpTransfer.h"
#include "utility/text/TextHelpers.h"

namespace tavok {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kGetConnectTimeout{60000};
constexpr long kGetStallSeconds = 30;  // abort a GET when no byte came for this long
constexpr long kMaxRedirects = 5;

// Must run before the first easy handle is made. Threads that arrive together wait here until the
// one global initialisation has finished.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void commonOptions(CURL* curl, const std::string& url, const std::string& caFile = "") {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "HttpClient");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
}

void getOptions(CURL* curl, const std::string& url, const HttpLimits& limits) {
  commonOptions(curl, url, limits.caFile);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  milliseconds connect = kGetConnectTimeout;
  if (limits.deadline.count() > 0) connect = std::min(connect, limits.deadline);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(connect.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kGetStallSeconds);
}

// A GET that ended with a complete status-200 answer.
bool performGet(CURL* curl, const std::string& url, const HttpLimits& limits, BodySink& sink) {
  getOptions(curl, url, limits);
  BoundedTransfer transfer(curl, limits, sink);
  transfer.attach(limits.deadline);
  const CURLcode code = curl_easy_perform(curl);
  return transfer.complete(code) && responseCode(curl) == 200;
}

void printLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// GET into a text: the body is taken only from a 200 answer.
class TextSink : public BodySink {
 public:
  explicit TextSink(std::string& out) : out_(out) {}
  bool take(CURL* curl, const char* data, std::size_t size) override {
    if (responseCode(curl) != 200) return false;
    out_.append(data, size);
    return true;
  }

 private:
  std::string& out_;
};

// GET into a file: the temporary file is created when the first byte of a
// 200 answer arrives.
class FileSink : public BodySink {
 public:
  explicit FileSink(std::string tempPath) : tempPath_(std::move(tempPath)) {}
  ~FileSink() override { discard(); }

  bool take(CURL* curl, const char* data, std::size_t size) override {
    if (responseCode(curl) != 200) return false;
    if (!file_ && !create()) return false;
    if (std::fwrite(data, 1, size, file_) == size) return true;
    writeFailed_ = true;
    return false;
  }
  bool create() {
    file_ = platform::openFile(tempPath_, "wb");
    if (!file_) createFailed_ = true;
    return file_ != nullptr;
  }
  // Closes the file and moves it over path; false (the file removed) when
  // anything failed.
  bool keepAs(const std::string& path) {
    if (!file_ && !create()) return false;  // an empty body
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (closed && !writeFailed_ && platform::moveFile(tempPath_, path)) return true;
    platform::removeFile(tempPath_);
    return false;
  }
  void discard() {
    if (!file_) return;
    std::fclose(file_);
    file_ = nullptr;
    platform::removeFile(tempPath_);
  }
  bool createFailed() const { return createFailed_; }

 private:
  std::string tempPath_;
  std::FILE* file_ = nullptr;
  bool createFailed_ = false;
  bool writeFailed_ = false;
};

class RawSink : public BodySink {
 public:
  explicit RawSink(std::string& out) : out_(out) {}
  bool take(CURL*, const char* data, std::size_t size) override {
    out_.append(data, size);
    return true;
  }

 private:
  std::string& out_;
};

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

void postOptions(CURL* curl, const PostTarget& target, const std::string& body,
                 const HeaderList& headers, milliseconds left) {
  commonOptions(curl, target.url);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(left.count()));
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

int getHttpString(const std::string& url, std::string& out, const HttpLimits& limits) {
  beforeBlocking();
  int result = -1;
  try {
    initCurlOnce();
    EasyHandle curl;
    TextSink sink(out);
    if (curl.get() && performGet(curl.get(), url, limits, sink)) result = 0;
  } catch (...) {
    result = -1;
  }
  printLine("getHttpString return =" + std::to_string(result) + ", remote=" + urlForDisplay(url) +
            "\n");
  return result;
}

int saveHttpFile(const std::string& url, const std::string& localPath, const HttpLimits& limits) {
  beforeBlocking();
  int result = -1;
  FileSink sink(localPath + ".download-" + std::to_string(platform::threadId()));
  try {
    initCurlOnce();
    EasyHandle curl;
    if (curl.get()) {
      if (performGet(curl.get(), url, limits, sink) && sink.keepAs(localPath)) result = 0;
      sink.discard();
    }
  } catch (...) {
    result = -1;
  }
  sink.discard();
  if (sink.createFailed()) {
    printLine("save local file fail, remote name=" + urlForDisplay(url) +
              ", local name=" + localPath + "\n");
    return -1;
  }
  printLine("save local return =" + std::to_string(result) + ", remote=" + urlForDisplay(url) +
            ", local=" + localPath + "\n");
  return result;
}

std::string postHttpString(const std::string& url, const std::string& body, int timeoutMs,
                           int connectRetries, const std::string& headers,
                           uint64_t maxAnswerBytes) {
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
    headerList.add("Expect:");
    HttpLimits limits;
    limits.deadline = milliseconds(timeoutMs > 0 ? timeoutMs : 1);
    limits.maxBodyBytes = maxAnswerBytes;
    const Clock::time_point end = Clock::now() + limits.deadline;
    const int attempts = connectRetries > 0 ? connectRetries : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
      const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
      if (left.count() <= 0) return {};
      EasyHandle curl;
      if (!curl.get()) return {};
      std::string raw;
      RawSink sink(raw);
      BoundedTransfer transfer(curl.get(), limits, sink);
      postOptions(curl.get(), target, body, headerList, left);
      transfer.attach(left);
      CURLcode code = curl_easy_perform(curl.get());
      if (transfer.complete(code)) {
        long status = responseCode(curl.get());
        return status >= 200 && status < 300 ? withLineEnds(raw) : std::string();
      }
      if (code == CURLE_OK || !notConnected(curl.get(), code)) return {};
    }
  } catch (...) {
  }
  return {};
}

}  // namespace tavok
