#pragma once
#include <cstdint>
#include <string_view>

namespace tavok {

// What the header section of an HTTP answer says about where its body ends,
// read from the header lines as the transfer hands them over (each with its
// line end). A status line ("HTTP/...") starts a new answer, so after
// redirects, interim answers and a proxy's CONNECT answer only the last one
// counts. Lines after the blank line that ends the section (the trailers of
// a chunked body) change nothing. One transfer, one thread.
class HttpAnswerHead {
 public:
  void addLine(std::string_view line);

  // The blank line that ends the header section came.
  bool ended() const { return ended_; }
  // The status code of the status line, 0 before one came or when it has none.
  int status() const { return status_; }

  // True when a body of bodyBytes bytes, received up to the end of a
  // transfer the HTTP layer reported as finished, is the whole body: the
  // header section ended and either the chunked coding was used (its end
  // is the HTTP layer's to check), or the body has exactly the promised
  // Content-Length, or neither was promised and the body is not empty (the
  // close ended it). A Content-Length that is not one decimal number, or
  // two that differ, promise nothing that can be checked: never complete.
  bool bodyComplete(uint64_t bodyBytes) const;

 private:
  void header(std::string_view name, std::string_view value);

  bool ended_ = false;
  int status_ = 0;
  bool chunked_ = false;
  bool hasLength_ = false;
  bool badLength_ = false;
  uint64_t length_ = 0;
};

}  // namespace tavok
