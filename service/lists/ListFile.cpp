#include "service/lists/ListFile.h"

#include <stdio.h>
#include <stdlib.h>

#include <memory>

#include "platform/Files.h"

namespace tavok {

namespace {

// The blanks trimBlank removes.
constexpr std::string_view kBlanks(" \t\n\r\v\f\a\b", 8);

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool parseListLine(std::string_view line, ListLine& out) {
  // Without a ";" find gives npos and substr takes the whole line. The comment goes before the "="
  // is sought, so "12;a=b" is the key 12 without fields.
  line = trimmed(line.substr(0, line.find(';')));
  if (line.empty()) return false;
  const std::size_t equals = line.find('=');
  out.hasFields = equals != std::string_view::npos;
  out.key = line.substr(0, equals);
  out.fieldText = out.hasFields ? line.substr(equals + 1) : std::string_view();
  return true;
}

void splitListFields(std::string_view fieldText, std::vector<std::string_view>& out) {
  out.clear();
  std::size_t start = 0;
  for (std::size_t i = 0; i < fieldText.size(); ++i) {
    const char c = fieldText[i];
    if (c != '#' && c != '|' && c != ';') continue;
    out.push_back(fieldText.substr(start, i - start));
    start = i + 1;
  }
  // The text after the last separator, even if empty, so n separators give n + 1 fields.
  out.push_back(fieldText.substr(start));
}

int loadListFile(KeySetBuilder& keys, const std::string& path, const KeyConversion* conversion,
                 UserTable& table) {
  std::unique_ptr<std::FILE, FileCloser> file(platform::openFile(path, "rb"));
  if (!file) return -1;
  const int64_t size = platform::fileSize(path);
  if (size > 0) keys.reserve(static_cast<std::size_t>(size));
  char* buffer = nullptr;
  std::size_t capacity = 0;
  std::string converted;
  std::vector<std::string_view> fields;
  ListLine line;
  for (ssize_t n; (n = ::getline(&buffer, &capacity, file.get())) >= 0;) {
    if (!parseListLine(std::string_view(buffer, static_cast<std::size_t>(n)), line)) continue;
    const std::string_view key = convertKey(line.key, conversion, converted);
    if (line.hasFields) {
      splitListFields(line.fieldText, fields);
      table.setFields(key, fields);
    }
    keys.insert(key);
  }
  ::free(buffer);
  return 0;
}

}  // namespace tavok
