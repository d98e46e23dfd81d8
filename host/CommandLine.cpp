/*
 * Turns a typed line into a command number and its parameters. The part before the first bar must
 * pass the strict number check, or the whole line is refused.
 */
#include "CommandLine.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

std::optional<int> parseCmdcode(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  size_t last = text.find_last_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  std::string number = text.substr(first, last - first + 1);
  char* end = nullptr;
  // strtol signals overflow through errno but never clears it.
  errno = 0;
  long value = std::strtol(number.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<CommandInput> parseCommandLine(const std::string& line) {
  std::string text = line;
  if (!text.empty() && text.back() == '\r') text.pop_back();
  size_t bar = text.find('|');
  // Without a bar, npos makes substr take the whole line.
  std::optional<int> cmdcode = parseCmdcode(text.substr(0, bar));
  if (!cmdcode) return std::nullopt;
  CommandInput input;
  input.cmdcode = *cmdcode;
  if (bar != std::string::npos) input.params = text.substr(bar + 1);
  return input;
}
