#pragma once
#include <optional>
#include <string>

// One command as the user types it: "cmdcode|params", split at the first
// '|' ("99", "99|" and "99|x" all name cmdcode 99).
struct CommandInput {
  int cmdcode = 0;
  std::string params;
};

// Null when the text before the first '|' is not a decimal number (blanks
// around it allowed). A trailing CR is dropped.
std::optional<CommandInput> parseCommandLine(const std::string& line);
// The cmdcode text alone, as given to --call.
std::optional<int> parseCmdcode(const std::string& text);
