#include "Output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Where results and reports go: standard output, or its copy once the
// library's echo is sent away.
int gOutput = STDOUT_FILENO;

// The whole buffer with as few writes as the descriptor allows: one, unless
// the system takes only part of it.
void writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// One line in one write, under the stream's own lock: the library echoes
// its run log to the same output from its own threads, holding that lock
// for each of its writes, so neither can land inside the other's line (a
// pipe splits a large write when it is full). What the stream's buffer
// holds goes out first, in order.
void writeLine(std::FILE* stream, const std::string& line) {
  flockfile(stream);
  std::fflush(stream);
  writeAll(stream == stdout ? gOutput : fileno(stream), line);
  funlockfile(stream);
}

}  // namespace

void printLine(const std::string& utf8Line) {
  std::string line;
  line.reserve(utf8Line.size() + 1);
  line.append(utf8Line).push_back('\n');
  writeLine(stdout, line);
}

void printError(const std::string& utf8Line) {
  writeLine(stderr, "tavok-host: " + utf8Line + "\n");
}

bool silenceLibraryEcho() {
  const int copy = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return false;
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0) {
    if (null >= 0) close(null);
    close(copy);
    return false;
  }
  close(null);
  gOutput = copy;
  return true;
}
