#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "service/lists/KeyConversion.h"
#include "service/lists/KeySet.h"
#include "service/lists/UserTable.h"

namespace tavok {

// A list file: text lines in GBK, LF or CRLF, of any length.
// - Everything from the first ";" on is a comment; the rest is trimmed of
//   blanks (space, tab, LF, CR, VT, FF, BEL, BS); an empty line is skipped.
// - Without "=" the whole text is the key. With "=" the key is the text
//   before the first "=" (not trimmed again) and the rest the field list,
//   split at "#" and "|" with empty fields kept: "123=Ann##7" gives Ann, ""
//   and 7; "123=" one empty field.

// One line of a list file, cut into its parts (views into the line).
struct ListLine {
  std::string_view key;
  bool hasFields = false;
  std::string_view fieldText;
};
// False for a line that files nothing (comment or blank only).
bool parseListLine(std::string_view line, ListLine& out);
// The fields of a field text, into out (cleared first).
void splitListFields(std::string_view fieldText, std::vector<std::string_view>& out);

// Adds every key of the file (after conversion) to keys and gives the
// table entry of each key that has a field list exactly those fields.
// 0 when the file was read to its end, -1 when it cannot be opened
// (nothing added). The path is GBK, relative to the current folder.
int loadListFile(KeySetBuilder& keys, const std::string& path, const KeyConversion* conversion,
                 UserTable& table);

}  // namespace tavok
