#include "Output.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex& outputMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

void printLine(const std::string& utf8Line) {
  std::lock_guard<std::mutex> lock(outputMutex());
  std::fwrite(utf8Line.data(), 1, utf8Line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void printError(const std::string& utf8Line) {
  std::lock_guard<std::mutex> lock(outputMutex());
  std::fprintf(stderr, "tavok-host: %s\n", utf8Line.c_str());
  std::fflush(stderr);
}
