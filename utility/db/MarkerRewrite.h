#pragma once
#include <sql.h>

#include <string>
#include <vector>

namespace tavok {

// One "?" of a rewritten statement: the marker as written and the SQL type
// its declaration gives. A plain "?" has no declaration; its SQL type then
// follows the value written to it.
struct SqlMarker {
  std::string written;      // ":name<char[32]>", or "?"
  SQLSMALLINT sqlType = 0;  // 0 for a plain "?"
  SQLULEN columnSize = 0;   // N of char[N] and raw[N], else 0
};

struct RewrittenSql {
  std::string text;                // the statement with "?" markers
  std::vector<SqlMarker> markers;  // in the order of the "?"s
};

// Rewrites a statement written with named markers into ODBC's "?" form.
// Outside '...' literals and comments, every ":name<decl>" (name of
// letters, digits, '_' and '#', blanks allowed before '<') becomes "?";
// ":#N<decl>" and a comment holding only one are removed; "\:" becomes ":";
// "::" passes; a plain "?" is a marker. Literals and comments pass
// unchanged. A declaration of an unknown type, or a ":name" without one,
// refuses the statement: false, with the reason in `refusal`.
bool rewriteMarkers(const std::string& sql, RewrittenSql& out, std::string& refusal);

}  // namespace tavok
