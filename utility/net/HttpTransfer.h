#pragma once
// What the HTTP client's calls share below them: the libcurl handles they
// own and one transfer held to its HttpLimits. Inside utility/net only.
#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "utility/net/HttpAnswerHead.h"
#include "utility/net/HttpLimits.h"

namespace tavok {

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

class HeaderList {
 public:
  HeaderList() = default;
  ~HeaderList() {
    if (list_) curl_slist_free_all(list_);
  }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  void add(const std::string& header) { list_ = curl_slist_append(list_, header.c_str()); }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// The status code of the answer so far, 0 before one came.
long responseCode(CURL* curl);

// Where the body of one transfer goes: false refuses the bytes and ends the
// transfer.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual bool take(CURL* curl, const char* data, std::size_t size) = 0;
};

// One transfer held to its limits: the answer's header section is read as
// it comes, the body is counted on its way to the sink, and the transfer
// ends beyond the deadline left, beyond the body bound, or once keepGoing
// says no. The limits and the sink must outlive the transfer.
class BoundedTransfer {
 public:
  BoundedTransfer(CURL* curl, const HttpLimits& limits, BodySink& sink)
      : curl_(curl), limits_(limits), sink_(sink) {}
  BoundedTransfer(const BoundedTransfer&) = delete;
  BoundedTransfer& operator=(const BoundedTransfer&) = delete;

  // Sets the callbacks and bounds on the handle; `left` is what remains of
  // the deadline (0: none).
  void attach(std::chrono::milliseconds left);
  // The transfer that ended with code brought a complete answer.
  bool complete(CURLcode code) const { return code == CURLE_OK && head_.bodyComplete(bodyBytes_); }

 private:
  static size_t onHeader(char* data, size_t size, size_t count, void* user);
  static size_t onBody(char* data, size_t size, size_t count, void* user);
  static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  CURL* curl_;
  const HttpLimits& limits_;
  BodySink& sink_;
  HttpAnswerHead head_;
  uint64_t bodyBytes_ = 0;
};

}  // namespace tavok
