#include "utility/db/DbStreamValues.h"

#include <cctype>
#include <string>

namespace tavok {

namespace {

bool isWordByte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u) || c == '_';
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The word at `at` (case-insensitive), standing alone.
bool wordAt(const std::string& text, std::size_t at, const char* word) {
  std::size_t i = 0;
  for (; word[i]; ++i) {
    if (at + i >= text.size()) return false;
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  }
  const bool startsAlone = at == 0 || !isWordByte(text[at - 1]);
  const bool endsAlone = at + i == text.size() || !isWordByte(text[at + i]);
  return startsAlone && endsAlone;
}

// Where the row's "(" and its ")" are; false for any other form.
struct RowAt {
  std::size_t open = 0;
  std::size_t close = 0;
  std::size_t markers = 0;  // markers inside the row
};

bool findRow(const std::string& text, RowAt& row) {
  std::size_t start = 0;
  while (start < text.size() && isBlank(text[start])) ++start;
  if (!wordAt(text, start, "insert")) return false;
  std::size_t values = std::string::npos;
  int depth = 0;
  std::size_t markers = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      const std::size_t end = text.find(c, i + 1);  // a doubled quote: two literals in a row
      if (end == std::string::npos) return false;
      i = end;
    } else if (c == '$' || (c == '-' && i + 1 < text.size() && text[i + 1] == '-') ||
               (c == '/' && i + 1 < text.size() && text[i + 1] == '*')) {
      return false;
    } else if (c == '(') {
      if (depth == 0 && values != std::string::npos && row.open == 0) row.open = i;
      ++depth;
    } else if (c == ')') {
      if (--depth < 0) return false;
      if (depth == 0 && row.open != 0 && row.close == 0) {
        row.close = i;
        row.markers = markers;
      }
    } else if (c == '?') {
      if (row.open == 0 || row.close != 0) return false;  // a marker outside the row
      ++markers;
    } else if (depth == 0 && values == std::string::npos && wordAt(text, i, "values")) {
      values = i;
      i += 5;
    } else if (depth == 0 && row.close != 0 && !isBlank(c) && c != ';') {
      return false;  // a clause or another row after the row
    } else if (depth == 0 && values != std::string::npos && row.open == 0 && !isBlank(c)) {
      return false;  // "values" not followed by the row
    }
  }
  return depth == 0 && row.close != 0;
}

}  // namespace

bool repeatValues(const RewrittenSql& one, std::size_t rows, RewrittenSql& out) {
  RowAt row;
  if (rows == 0 || !findRow(one.text, row) || row.markers != one.markers.size()) return false;
  const std::string tuple = one.text.substr(row.open, row.close + 1 - row.open);
  out.text = one.text.substr(0, row.close + 1);
  for (std::size_t r = 1; r < rows; ++r) out.text += ", " + tuple;
  out.text += one.text.substr(row.close + 1);
  out.markers.clear();
  out.markers.reserve(one.markers.size() * rows);
  for (std::size_t r = 0; r < rows; ++r)
    out.markers.insert(out.markers.end(), one.markers.begin(), one.markers.end());
  return true;
}

}  // namespace tavok
