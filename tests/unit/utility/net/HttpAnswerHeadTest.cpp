#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utility/net/HttpAnswerHead.h"

using namespace tavok;

namespace {

// Header lines as the transfer hands them over, a body size, and whether
// that body is the whole of the last answer.
TEST(HttpAnswerHead, TellsAWholeBodyFromACutOne) {
  const struct {
    std::vector<std::string> lines;
    uint64_t body;
    bool complete;
  } cases[] = {
      {{"HTTP/1.1 200 OK\r\n", "Content-Le"}, 0, false},
      {{"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n"}, 5, false},  // no blank line
      {{"HTTP/1.1 200 OK\r\n", "content-length:  5 \r\n", "\r\n"}, 5, true},
      {{"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "\r\n"}, 4, false},
      {{"HTTP/1.1 200 OK\r\n", "Content-Length: 0\r\n", "\r\n"}, 0, true},
      {{"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "Content-Length: 6\r\n", "\r\n"}, 5, false},
      {{"HTTP/1.1 200 OK\r\n", "Content-Length: -5\r\n", "\r\n"}, 5, false},
      {{"HTTP/1.1 200 OK\r\n", "Content-Length: 99999999999999999999999\r\n", "\r\n"}, 5, false},
      {{"HTTP/1.1 200 OK\r\n", "Transfer-Encoding: gzip, Chunked\r\n", "\r\n"}, 0, true},
      {{"HTTP/1.1 200 OK\r\n", "\r\n"}, 0, false},
      {{"HTTP/1.1 200 OK\r\n", "\n"}, 3, true},
      {{"\r\n", "Content-Length: 0\r\n", "\r\n"}, 0, false},  // no status line
      // Only the last answer counts: a redirect, an interim answer, trailers.
      {{"HTTP/1.1 302 Found\r\n", "Content-Length: 0\r\n", "\r\n", "HTTP/1.1 200 OK\r\n"},
       0,
       false},
      {{"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "Content-Length: 2\r\n",
        "\r\n"},
       2,
       true},
      {{"HTTP/1.1 200 OK\r\n", "Content-Length: 2\r\n", "\r\n", "Content-Length: 9\r\n"}, 2, true},
  };
  for (const auto& c : cases) {
    HttpAnswerHead head;
    std::string trace;
    for (const std::string& line : c.lines) {
      head.addLine(line);
      trace += line + "|";
    }
    EXPECT_EQ(head.bodyComplete(c.body), c.complete) << trace << " body " << c.body;
  }
  HttpAnswerHead head;
  head.addLine("HTTP/1.1 404 Not Found\r\n");
  EXPECT_EQ(head.status(), 404);
}

}  // namespace
