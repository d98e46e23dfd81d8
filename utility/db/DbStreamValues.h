#pragma once
#include <cstddef>

#include "utility/db/MarkerRewrite.h"

namespace tavok {

// An insert of one row, "insert ... values(<row>)" with every marker in
// <row> and nothing but blanks and ';' after it, made into one of `rows`
// rows: "insert ... values(<row>), (<row>), ..." with the markers repeated
// row after row. A statement of another form (a select, several rows
// already, a clause after the row, a comment, a dollar quote) is left
// alone: false.
bool repeatValues(const RewrittenSql& one, std::size_t rows, RewrittenSql& out);

}  // namespace tavok
