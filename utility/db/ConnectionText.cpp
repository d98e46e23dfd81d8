/*
 * Reads attributes out of an ODBC connection text, and makes edited copies of it or of a message
 * that may quote it. Each public function parses the text afresh into byte spans, so no state
 * outlives a call and a span fits just the text it was parsed from. The path edit splices by these
 * offsets, which leaves the bytes around the value untouched. Whether Driver= names SQLite decides
 * both the text road and whether a relative database path is rewritten.
 */
#include "utility/db/ConnectionText.h"

#include "platform/GbkText.h"
#include "utility/text/TextHelpers.h"

namespace tavok {

namespace {

// One "key=value" of a connection text; value spans exclude the braces.
struct Attribute {
  std::string key;  // trimmed, lower case
  // Half-open byte range: in "DRIVER={SQLite3 ODBC Driver};Database=a.db" the first value spans 8
  // to 27, the second 38 to 42.
  std::size_t valueStart = 0;
  std::size_t valueEnd = 0;
};

// "}" can be the second byte of a GBK character, so the brace scan has to step over whole
// characters. A lead byte that ends the text counts as one byte, which keeps the scan within the
// text.
std::size_t characterLength(const std::string& text, std::size_t at) {
  return platform::isGbkLeadByte(static_cast<unsigned char>(text[at])) && at + 1 < text.size() ? 2
                                                                                               : 1;
}

std::vector<Attribute> parseAttributes(const std::string& text) {
  std::vector<Attribute> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t equals = platform::findAsciiInGbk(text, '=', at);
    std::size_t semicolon = platform::findAsciiInGbk(text, ';', at);
    // No "=" before the next ";" means an empty or keyless piece, which is skipped: ";;UID=x"
    // yields the one attribute uid.
    if (equals == std::string::npos || (semicolon != std::string::npos && semicolon < equals)) {
      if (semicolon == std::string::npos) break;
      at = semicolon + 1;
      continue;
    }
    Attribute attribute;
    attribute.key = toLowerCopy(trimBlank(text.substr(at, equals - at)));
    std::size_t value = equals + 1;
    while (value < text.size() && (text[value] == ' ' || text[value] == '\t')) ++value;
    if (value < text.size() && text[value] == '{') {
      std::size_t i = value + 1;
      while (i < text.size()) {
        if (text[i] == '}') {
          // A doubled brace belongs to the value: "{a}}b}" gives the span "a}}b", still doubled.
          if (i + 1 < text.size() && text[i + 1] == '}') {
            i += 2;
            continue;
          }
          break;
        }
        i += characterLength(text, i);
      }
      attribute.valueStart = value + 1;
      // Without a closing brace the value runs to the end of the text.
      attribute.valueEnd = i < text.size() ? i : text.size();
      std::size_t next = platform::findAsciiInGbk(text, ';', attribute.valueEnd);
      at = next == std::string::npos ? text.size() : next + 1;
    } else {
      std::size_t end = platform::findAsciiInGbk(text, ';', value);
      if (end == std::string::npos) end = text.size();
      attribute.valueStart = value;
      attribute.valueEnd = end;
      at = end + 1;
    }
    out.push_back(attribute);
  }
  return out;
}

// The first of several equal keys wins. The result points into attributes, so that vector must
// outlive it.
const Attribute* findAttribute(const std::vector<Attribute>& attributes, const std::string& key) {
  std::string wanted = toLowerCopy(key);
  for (const Attribute& attribute : attributes)
    if (attribute.key == wanted) return &attribute;
  return nullptr;
}

std::string valueOf(const std::string& text, const Attribute& attribute) {
  return text.substr(attribute.valueStart, attribute.valueEnd - attribute.valueStart);
}

bool isSqliteText(const std::string& text) {
  return containsText(toLowerCopy(connectionAttribute(text, "driver")), "sqlite");
}

bool isRelativeFile(const std::string& value) {
  if (value.empty() || value[0] == '/' || value[0] == '\\' || value[0] == ':') return false;
  return toLowerCopy(value.substr(0, 5)) != "file:";
}

// The SQLite driver takes a Database= value up to the next ";" and knows no
// braces ("{...}" fails to connect), so a path that holds a ";" goes in as a
// file: URI (which SQLite opens), with the bytes that would end the value or
// the URI's path percent-encoded. None of them is a GBK second byte. Any
// other path goes in as it is.
std::string sqliteDatabaseValue(const std::string& path) {
  // "/srv/a;b#1.db" becomes "file:/srv/a%3Bb%231.db". "%" is encoded too, or a "%" in a file name
  // would be read as the start of an escape.
  if (platform::findAsciiInGbk(path, ';') == std::string::npos) return path;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (char c : path) {
    if (c == ';' || c == '%' || c == '?' || c == '#') {
      uri += '%';
      uri += kHex[static_cast<unsigned char>(c) >> 4];
      uri += kHex[static_cast<unsigned char>(c) & 0xF];
    } else {
      uri += c;
    }
  }
  return uri;
}

}  // namespace

std::string connectionAttribute(const std::string& text, const std::string& key) {
  std::vector<Attribute> attributes = parseAttributes(text);
  const Attribute* found = findAttribute(attributes, key);
  return found ? trimBlank(valueOf(text, *found)) : std::string();
}

OdbcTextRoad connectionTextRoad(const std::string& text) {
  return isSqliteText(text) ? OdbcTextRoad::narrow : OdbcTextRoad::wide;
}

std::string withAbsoluteSqliteDatabase(const std::string& text, const std::string& baseFolder) {
  if (!isSqliteText(text) || baseFolder.empty()) return text;
  std::vector<Attribute> attributes = parseAttributes(text);
  const Attribute* database = findAttribute(attributes, "database");
  if (!database) return text;
  std::string value = trimBlank(valueOf(text, *database));
  if (!isRelativeFile(value)) return text;
  // A braced value is replaced with its braces: the driver would take them
  // for part of the name.
  std::size_t start = database->valueStart;
  std::size_t end = database->valueEnd;
  // The span excludes the braces, so the one before it is the sign of a braced value.
  if (start > 0 && text[start - 1] == '{') {
    --start;
    // An unclosed value ends at the text's end and has no closing brace to take off.
    if (end < text.size()) ++end;
    // Outside braces a doubled "}}" would mean two characters, so it is reduced to one.
    value = replaceText(value, "}}", "}", true);
  }
  value = platform::toForwardSlashes(value);
  while (value.compare(0, 2, "./") == 0) value.erase(0, 2);
  std::string folder = platform::toForwardSlashes(baseFolder);
  if (folder.back() != '/') folder.push_back('/');
  // With base folder "/app", "Database=./d/a.db;Timeout=5" becomes
  // "Database=/app/d/a.db;Timeout=5".
  return text.substr(0, start) + sqliteDatabaseValue(folder + value) + text.substr(end);
}

std::string withoutSecrets(const std::string& message, const std::string& connectionText) {
  std::string out = message;
  std::vector<Attribute> attributes = parseAttributes(connectionText);
  // Goes through all attributes rather than using findAttribute, so a repeated key has each of its
  // values replaced.
  for (const Attribute& attribute : attributes) {
    if (attribute.key != "pwd" && attribute.key != "password") continue;
    std::string secret = valueOf(connectionText, attribute);
    if (!secret.empty()) out = replaceText(out, secret, "******", true);
  }
  return out;
}

}  // namespace tavok
