/*
 * Feeds SQL texts with typed markers such as :a<char[32]> to rewriteMarkers and compares the
 * statement it gives back, in which "?" stands for a marker, with the ODBC types listed beside it.
 * One loop runs a table of accepted and refused statements; a second test looks at what a marker
 * entry keeps besides its type. No database is involved.
 */
#include <gtest/gtest.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "utility/db/MarkerRewrite.h"

using namespace tavok;

namespace {

struct RewriteCase {
  std::string sql;
  bool accepted;
  std::string text;                   // the rewritten statement
  std::vector<SQLSMALLINT> sqlTypes;  // one per "?"
};

const RewriteCase kCases[] = {
    {"insert into t values(:a<char[32]>, :b <int>, :p<raw_long>)",
     true,
     "insert into t values(?, ?, ?)",
     {SQL_VARCHAR, SQL_INTEGER, SQL_LONGVARBINARY}},
    {"select f1 :#1<char[10]>, f2 /*:#2<int>*/ from t where k=:k<char[20]>",
     true,
     "select f1 , f2  from t where k=?",
     {SQL_VARCHAR}},
    {"select * from t where at > '10:00:00' and n=:n<short>",
     true,
     "select * from t where at > '10:00:00' and n=?",
     {SQL_SMALLINT}},
    {"select ':x<int>' from t", true, "select ':x<int>' from t", {}},
    {"select 'it''s :x<int>', :y<bigint> from t",
     true,
     "select 'it''s :x<int>', ? from t",
     {SQL_BIGINT}},
    {"select a\\:\\:int from t", true, "select a::int from t", {}},
    {"select a::int, :t<timestamp> from t", true, "select a::int, ? from t", {SQL_TYPE_TIMESTAMP}},
    {"select 1 -- :x<int>\nfrom t where a=:a<double>",
     true,
     "select 1 -- :x<int>\nfrom t where a=?",
     {SQL_DOUBLE}},
    {"select /* note :x<int> */ 1", true, "select /* note :x<int> */ 1", {}},
    {"insert into t values(?, :c<clob>, :v<varchar_long>, :b<blob>, :r<raw[8]>)",
     true,
     "insert into t values(?, ?, ?, ?, ?)",
     {0, SQL_LONGVARCHAR, SQL_LONGVARCHAR, SQL_LONGVARBINARY, SQL_VARCHAR}},
    {"select :u<unsigned>, :l<long>, :n_1#<int> from t",
     true,
     "select ?, ?, ? from t",
     {SQL_BIGINT, SQL_INTEGER, SQL_INTEGER}},
    // A GBK second byte '\' (0x5C in "\xd5\x5c") is no escape.
    {"select '\xd5\x5c' || \xd5\x5c:a<int>", true, "select '\xd5\x5c' || \xd5\x5c?", {SQL_INTEGER}},
    {"select * from t where a=:x", false, "", {}},
    {"select * from t where a=:x and b=:y<int>", false, "", {}},
    {"select :x<nvarchar[10]> from t", false, "", {}},
    {"select :x<char[]> from t", false, "", {}},
    {"select :x<int from t", false, "", {}},
};

TEST(MarkerRewrite, RewritesOrRefusesEveryCase) {
  for (const RewriteCase& c : kCases) {
    RewrittenSql out;
    std::string refusal;
    bool accepted = rewriteMarkers(c.sql, out, refusal);
    ASSERT_EQ(accepted, c.accepted) << c.sql << " / " << refusal;
    // A refused statement is checked for a reason only; out is not looked at.
    if (!accepted) {
      EXPECT_FALSE(refusal.empty()) << c.sql;
      continue;
    }
    EXPECT_EQ(out.text, c.text) << c.sql;
    // Comparing whole vectors checks the number and order of the markers too: :u<unsigned>,
    // :l<long> must give SQL_BIGINT before SQL_INTEGER.
    std::vector<SQLSMALLINT> types;
    for (const SqlMarker& marker : out.markers) types.push_back(marker.sqlType);
    EXPECT_EQ(types, c.sqlTypes) << c.sql;
  }
}

TEST(MarkerRewrite, KeepsTheDeclaredLengthAndTheMarkerAsWritten) {
  RewrittenSql out;
  std::string refusal;
  ASSERT_TRUE(rewriteMarkers("select :name <char[ 32 ]>, ?", out, refusal));
  ASSERT_EQ(out.markers.size(), 2u);
  EXPECT_EQ(out.markers[0].written, ":name <char[ 32 ]>");
  // The size is parsed from "[ 32 ]" despite the blanks, which the written form above keeps.
  EXPECT_EQ(out.markers[0].columnSize, 32u);
  EXPECT_EQ(out.markers[1].written, "?");
}

}  // namespace
