#include "platform/Profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/GbkText.h"
#include "platform/Paths.h"
#include "platform/ProfileLines.h"

namespace platform {
// The line helpers are shared with ProfileDocument (ProfileLines.h), so an
// edit in memory makes the same bytes as an edit here.
namespace profile_lines {

const char* const kBlanks = " \t\r\n\v\f";

std::string trimBlanks(const std::string& text) {
  std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return {};
  std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// One pair of matching surrounding quotes (" or ') is removed.
std::string unquote(const std::string& value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// The whole content of a regular file; false when it is missing, not a
// regular file or cannot be read.
bool readRegularFile(const std::string& systemFile, std::string& content) {
  int fd = open(systemFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  content.clear();
  char buffer[16384];
  while (ok) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return ok;
}

// The file cut into lines, each with its own line end ("\n", "\r\n" or none
// for a last line without one), so that unchanged lines go back byte for byte.
std::vector<std::string> splitLines(const std::string& content) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size() - 1;
    lines.push_back(content.substr(start, end - start + 1));
    start = end + 1;
  }
  return lines;
}

std::string withoutLineEnd(const std::string& line) {
  std::size_t n = line.size();
  if (n > 0 && line[n - 1] == '\n') --n;
  if (n > 0 && line[n - 1] == '\r') --n;
  return line.substr(0, n);
}

// "[name]" (blanks around allowed) -> true and the folded name.
bool parseSection(const std::string& line, std::string& foldedName) {
  std::string text = trimBlanks(withoutLineEnd(line));
  if (text.empty() || text.front() != '[') return false;
  std::size_t close = findAsciiInGbk(text, ']', 1);
  if (close == std::string::npos) close = text.size();
  foldedName = foldGbkCase(trimBlanks(text.substr(1, close - 1)));
  return true;
}

// "key=value" -> true, the folded key and the trimmed, unquoted value.
// Comment lines (';') and lines without '=' are not keys.
bool parseKey(const std::string& line, std::string& foldedKey, std::string& value) {
  std::string text = trimBlanks(withoutLineEnd(line));
  if (text.empty() || text.front() == ';' || text.front() == '[') return false;
  std::size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
  foldedKey = foldGbkCase(trimBlanks(text.substr(0, eq)));
  value = unquote(trimBlanks(text.substr(eq + 1)));
  return true;
}

// Where a key stands in the lines: the first section of that name, and in
// it the first key of that name.
struct KeyPlace {
  bool sectionFound = false;
  std::size_t sectionLine = 0;
  std::size_t lastContentLine = 0;  // last non-blank line of the section
  bool keyFound = false;
  std::size_t keyLine = 0;
  std::string value;
};

KeyPlace findKey(const std::vector<std::string>& lines, const std::string& section,
                 const std::string& key) {
  KeyPlace place;
  std::string wantedSection = foldGbkCase(section);
  std::string wantedKey = foldGbkCase(key);
  std::string name, value;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (parseSection(lines[i], name)) {
      if (place.sectionFound) break;  // end of the first matching section
      if (name == wantedSection) {
        place.sectionFound = true;
        place.sectionLine = place.lastContentLine = i;
      }
      continue;
    }
    if (!place.sectionFound) continue;
    if (!trimBlanks(lines[i]).empty()) place.lastContentLine = i;
    if (parseKey(lines[i], name, value) && name == wantedKey) {
      place.keyFound = true;
      place.keyLine = i;
      place.value = value;
      return place;
    }
  }
  return place;
}

bool lookUp(const std::string& section, const std::string& key, const std::string& path,
            std::string& value) {
  std::string content;
  if (!readRegularFile(systemPath(path), content)) return false;
  KeyPlace place = findKey(splitLines(content), section, key);
  if (!place.keyFound) return false;
  value = place.value;
  return true;
}

bool hasLineBreakOrNul(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Texts that would add lines, sections or keys to the file are refused.
bool acceptableEntry(const std::string& section, const std::string& key, const std::string& value) {
  if (hasLineBreakOrNul(section) || hasLineBreakOrNul(key) || hasLineBreakOrNul(value)) {
    return false;
  }
  if (findAsciiInGbk(section, ']') != std::string::npos) return false;
  if (key.find('=') != std::string::npos) return false;
  std::string leading = trimBlanks(key);
  return leading.empty() || (leading.front() != '[' && leading.front() != ';');
}

// The file's own line end (from its first line), CR LF for a new file.
std::string lineEndOf(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (!line.empty() && line.back() == '\n') {
      return line.size() >= 2 && line[line.size() - 2] == '\r' ? "\r\n" : "\n";
    }
  }
  return "\r\n";
}

std::string lineEndOfLine(const std::string& line, const std::string& fallback) {
  if (line.empty() || line.back() != '\n') return fallback;
  return line.size() >= 2 && line[line.size() - 2] == '\r' ? "\r\n" : "\n";
}

void ensureLineEnd(std::string& line, const std::string& eol) {
  if (line.empty() || line.back() != '\n') line += eol;
}

std::string editedContent(const std::string& content, const std::string& section,
                          const std::string& key, const std::string& value) {
  std::vector<std::string> lines = splitLines(content);
  std::string eol = lineEndOf(lines);
  KeyPlace place = findKey(lines, section, key);
  if (place.keyFound) {
    std::string& line = lines[place.keyLine];
    line = key + "=" + value + lineEndOfLine(line, eol);
  } else if (place.sectionFound) {
    ensureLineEnd(lines[place.lastContentLine], eol);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(place.lastContentLine) + 1,
                 key + "=" + value + eol);
  } else {
    if (!lines.empty()) ensureLineEnd(lines.back(), eol);
    lines.push_back("[" + section + "]" + eol);
    lines.push_back(key + "=" + value + eol);
  }
  std::string out;
  out.reserve(content.size() + key.size() + value.size() + section.size() + 8);
  for (const std::string& line : lines) out += line;
  return out;
}

bool writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes a temporary file beside the target and renames it over the target,
// so a reader sees either the old or the new file, never a part of one.
bool replaceFile(const std::string& target, const std::string& content, const mode_t* mode) {
  static std::atomic<unsigned> counter{0};
  std::size_t slash = target.rfind('/');
  std::string folder = target.substr(0, slash + 1);
  std::string base = target.substr(slash + 1);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder + "." + base + ".tmp" + std::to_string(getpid()) + "-" +
           std::to_string(counter.fetch_add(1));
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = (!mode || fchmod(fd, *mode) == 0) && writeAll(fd, content);
  if (close(fd) != 0) ok = false;
  if (ok && rename(temp.c_str(), target.c_str()) == 0) return true;
  unlink(temp.c_str());
  return false;
}

// The file a write goes to: a symbolic link is followed to its target, so
// the link stays a link.
bool resolveTarget(const std::string& systemFile, std::string& target) {
  struct stat st {};
  target = systemFile;
  if (lstat(systemFile.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
  std::unique_ptr<char, decltype(&std::free)> real(realpath(systemFile.c_str(), nullptr),
                                                   &std::free);
  if (!real) return false;
  target = real.get();
  return true;
}

std::mutex& writeMutex() {
  static std::mutex m;
  return m;
}

// Leading decimal number with optional sign, clamped to the int range.
int leadingNumber(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (magnitude <= INT_MAX) magnitude = magnitude * 10 + (text[i] - '0');
  }
  long long v = negative ? -magnitude : magnitude;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

bool replaceWholeFile(const std::string& path, const std::string& content) {
  std::lock_guard<std::mutex> lock(writeMutex());
  std::string target;
  if (!resolveTarget(systemPath(path), target)) return false;
  struct stat st {};
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return false;
  if (!exists && errno != ENOENT) return false;
  const mode_t mode = st.st_mode & 07777;
  return replaceFile(target, content, exists ? &mode : nullptr);
}

bool readWholeFile(const std::string& path, std::string& content) {
  return readRegularFile(systemPath(path), content);
}

}  // namespace profile_lines

using namespace profile_lines;

int profileReadInt(const std::string& section, const std::string& key, int defaultValue,
                   const std::string& path) {
  std::string value;
  if (!lookUp(section, key, path, value) || value.empty()) return defaultValue;
  return leadingNumber(value);
}

std::size_t profileReadString(const std::string& section, const std::string& key,
                              const std::string& defaultValue, char* buffer, std::size_t size,
                              const std::string& path) {
  if (!buffer || size == 0) return 0;
  std::string value;
  if (!lookUp(section, key, path, value)) value = defaultValue;
  std::size_t n = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return n;
}

bool profileWriteString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& path) {
  if (!acceptableEntry(section, key, value)) return false;
  std::lock_guard<std::mutex> lock(writeMutex());
  std::string target;
  if (!resolveTarget(systemPath(path), target)) return false;
  std::string content;
  struct stat st {};
  bool exists = stat(target.c_str(), &st) == 0;
  if (exists && (!S_ISREG(st.st_mode) || !readRegularFile(target, content))) return false;
  if (!exists && errno != ENOENT) return false;
  mode_t mode = st.st_mode & 07777;
  return replaceFile(target, editedContent(content, section, key, value), exists ? &mode : nullptr);
}

}  // namespace platform
