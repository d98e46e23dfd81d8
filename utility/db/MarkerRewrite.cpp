/*
 * Scans an SQL text once from left to right and builds a new text and a marker list from it.
 * Rewriter keeps the read position at_; run() calls step() until the end, and each step either
 * moves at_ forward or refuses the statement. The bytes at at_ choose the handler, so the order of
 * the tests in step() matters. Declarations in markers and in comments both go through
 * parseDeclaration, which looks them up in kDeclaredTypes.
 */
#include "utility/db/MarkerRewrite.h"

#include <sqlext.h>

#include <cctype>
#include <cstdlib>

#include "platform/GbkText.h"

namespace tavok {

namespace {

struct DeclaredType {
  const char* name;
  SQLSMALLINT sqlType;
  bool takesLength;  // written as name[N]
};

constexpr DeclaredType kDeclaredTypes[] = {
    {"char", SQL_VARCHAR, true},
    {"raw", SQL_VARCHAR, true},
    {"varchar_long", SQL_LONGVARCHAR, false},
    {"clob", SQL_LONGVARCHAR, false},
    {"raw_long", SQL_LONGVARBINARY, false},
    {"blob", SQL_LONGVARBINARY, false},
    {"timestamp", SQL_TYPE_TIMESTAMP, false},
    {"int", SQL_INTEGER, false},
    {"short", SQL_SMALLINT, false},
    {"long", SQL_INTEGER, false},
    {"unsigned", SQL_BIGINT, false},
    {"bigint", SQL_BIGINT, false},
    {"double", SQL_DOUBLE, false},
};

bool isNameByte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  // The ASCII test comes first, so a GBK byte ends a name whatever the locale says.
  return u < 0x80 && (std::isalnum(u) || c == '_' || c == '#');
}

std::string withoutBlanks(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out.push_back(c);
  return out;
}

// "char[32]", "int", ... -> the marker's SQL type; false for anything else.
bool parseDeclaration(const std::string& written, SqlMarker& marker) {
  std::string decl = withoutBlanks(written);
  for (const DeclaredType& type : kDeclaredTypes) {
    std::string name = type.name;
    if (!type.takesLength) {
      if (decl != name) continue;
      marker.sqlType = type.sqlType;
      return true;
    }
    // Three bytes more than the name leave room for '[', one digit and ']', so "char[]" fails
    // here. The '[' test also keeps "raw_long" from matching "raw".
    if (decl.size() < name.size() + 3 || decl.compare(0, name.size(), name) != 0 ||
        decl[name.size()] != '[' || decl.back() != ']')
      continue;
    // For "char[32]" this takes 8 - 4 - 2 = 2 bytes from index 5: "32".
    std::string digits = decl.substr(name.size() + 1, decl.size() - name.size() - 2);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    marker.sqlType = type.sqlType;
    marker.columnSize = std::strtoul(digits.c_str(), nullptr, 10);
    return true;
  }
  return false;
}

class Rewriter {
 public:
  Rewriter(const std::string& sql, RewrittenSql& out, std::string& refusal)
      : sql_(sql), out_(out), refusal_(refusal) {}

  bool run() {
    out_.text.clear();
    out_.markers.clear();
    while (at_ < sql_.size()) {
      if (!step()) return false;
    }
    return true;
  }

 private:
  char peek(std::size_t ahead = 0) const {
    // The '\0' past the end lets step() test a second byte at the last position without a bounds
    // check of its own.
    return at_ + ahead < sql_.size() ? sql_[at_ + ahead] : '\0';
  }

  void copy(std::size_t count) {
    out_.text.append(sql_, at_, count);
    at_ += count;
  }

  // One GBK character, so a second byte is never taken for ASCII.
  std::size_t characterLength(std::size_t at) const {
    return platform::isGbkLeadByte(static_cast<unsigned char>(sql_[at])) && at + 1 < sql_.size()
               ? 2
               : 1;
  }

  bool step() {
    char c = peek();
    // Has to come first: the second byte of a GBK character can be 0x5c, the code of a backslash,
    // and would otherwise be read as an escape.
    if (characterLength(at_) == 2) {
      copy(2);
    } else if (c == '\'') {
      copyLiteral();
    } else if (c == '-' && peek(1) == '-') {
      std::size_t end = sql_.find('\n', at_);
      copy(end == std::string::npos ? sql_.size() - at_ : end - at_);
    } else if (c == '/' && peek(1) == '*') {
      return blockComment();
    } else if (c == '\\' && peek(1) == ':') {
      out_.text.push_back(':');
      at_ += 2;
    } else if (c == ':' && peek(1) == ':') {
      // Tested before the single ':' so that in "x::int" the "int" is copied as plain text and not
      // taken for a marker name.
      copy(2);
    } else if (c == ':') {
      return namedMarker();
    } else if (c == '?') {
      out_.markers.push_back(SqlMarker{"?", 0, 0});
      copy(1);
    } else {
      copy(1);
    }
    return true;
  }

  // '...' with '' inside; an unterminated literal runs to the end.
  void copyLiteral() {
    std::size_t i = at_ + 1;
    while (i < sql_.size()) {
      if (sql_[i] == '\'') {
        // In 'it''s' the doubled quote is stepped over and the last quote ends the literal; a '?'
        // or ':' inside is copied as text.
        if (i + 1 < sql_.size() && sql_[i + 1] == '\'') {
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      i += characterLength(i);
    }
    copy(i - at_);
  }

  // A comment that holds only a select-column override (":#N<decl>") is
  // removed; any other comment passes unchanged.
  bool blockComment() {
    std::size_t end = sql_.find("*/", at_ + 2);
    if (end == std::string::npos) {
      copy(sql_.size() - at_);
      return true;
    }
    std::string body = withoutBlanks(sql_.substr(at_ + 2, end - at_ - 2));
    if (body.size() > 2 && body[0] == ':' && body[1] == '#') {
      std::size_t open = body.find('<');
      SqlMarker ignored;
      if (open != std::string::npos && body.back() == '>' &&
          parseDeclaration(body.substr(open + 1, body.size() - open - 2), ignored)) {
        at_ = end + 2;
        return true;
      }
    }
    copy(end + 2 - at_);
    return true;
  }

  bool namedMarker() {
    std::size_t start = at_;
    std::size_t i = at_ + 1;
    while (i < sql_.size() && isNameByte(sql_[i])) ++i;
    if (i == at_ + 1) {  // a ':' that starts no name
      copy(1);
      return true;
    }
    std::size_t nameEnd = i;
    while (i < sql_.size() && (sql_[i] == ' ' || sql_[i] == '\t')) ++i;
    if (i >= sql_.size() || sql_[i] != '<') {
      return refuse("marker " + sql_.substr(start, nameEnd - start) + " has no declaration");
    }
    std::size_t close = sql_.find('>', i);
    if (close == std::string::npos) {
      return refuse("marker " + sql_.substr(start, nameEnd - start) +
                    " has an unclosed declaration");
    }
    SqlMarker marker;
    marker.written = sql_.substr(start, close + 1 - start);
    // Checked before the '#' test below, so an override outside a comment refuses the statement
    // too when its type is unknown.
    if (!parseDeclaration(sql_.substr(i + 1, close - i - 1), marker)) {
      return refuse("marker " + marker.written + " declares an unknown type");
    }
    at_ = close + 1;
    if (sql_[start + 1] == '#') return true;  // select-column override: removed
    out_.markers.push_back(marker);
    out_.text.push_back('?');
    return true;
  }

  bool refuse(const std::string& reason) {
    refusal_ = reason;
    return false;
  }

  const std::string& sql_;
  RewrittenSql& out_;
  std::string& refusal_;
  std::size_t at_ = 0;
};

}  // namespace

bool rewriteMarkers(const std::string& sql, RewrittenSql& out, std::string& refusal) {
  // After a refusal, out still holds the part rewritten up to that point, so it is complete only
  // when the result is true.
  refusal.clear();
  return Rewriter(sql, out, refusal).run();
}

}  // namespace tavok
