#pragma once
#include <string>
#include <vector>

// The line rules of the INI engine (Profile.cpp), for ProfileDocument: an
// INI file kept in memory is edited into exactly the bytes the profile
// functions would write. Not for other callers.
namespace platform::profile_lines {

std::string trimBlanks(const std::string& text);
// The content cut into lines, each with its own line end ("\n", "\r\n" or
// none for a last line without one).
std::vector<std::string> splitLines(const std::string& content);
// "[name]" (blanks around allowed) -> true and the folded name.
bool parseSection(const std::string& line, std::string& foldedName);
// "key=value" -> true, the folded key and the trimmed, unquoted value.
bool parseKey(const std::string& line, std::string& foldedKey, std::string& value);
// Texts that would add lines, sections or keys are refused.
bool acceptableEntry(const std::string& section, const std::string& key, const std::string& value);
// The file's own line end (from its first line), CR LF for a new file.
std::string lineEndOf(const std::vector<std::string>& lines);
// The line's own end, fallback for a line without one.
std::string lineEndOfLine(const std::string& line, const std::string& fallback);
void ensureLineEnd(std::string& line, const std::string& eol);
// Leading decimal number with optional sign, clamped to the int range.
int leadingNumber(const std::string& text);

// The whole content of path (GBK, through systemPath) when it is a
// regular file that can be read.
bool readWholeFile(const std::string& path, std::string& content);
// Replaces path's content as a profile write does: under the engine's
// write lock, through a temporary file renamed over it, a symbolic link
// written through, the mode kept.
bool replaceWholeFile(const std::string& path, const std::string& content);

}  // namespace platform::profile_lines
