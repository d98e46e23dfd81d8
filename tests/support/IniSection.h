#pragma once
// The keys of one section of a configuration text, as the sample files
// write them (one key=value a line, ";" comments, CRLF or LF), for the
// fixtures and benchmarks that take a sample's statements as they stand.
#include <map>
#include <sstream>
#include <string>

namespace testsupport {

inline std::map<std::string, std::string> iniSectionKeys(const std::string& text,
                                                         const std::string& section) {
  std::map<std::string, std::string> keys;
  std::istringstream lines(text);
  std::string current;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      current = line;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (current == "[" + section + "]" && equals != std::string::npos)
      keys[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return keys;
}

}  // namespace testsupport
