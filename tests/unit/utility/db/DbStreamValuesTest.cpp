// The one-row insert made into one of several rows: the forms taken (the
// row repeated, the markers repeated in order, what follows the row kept)
// and the forms left alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utility/db/DbStreamValues.h"

using namespace tavok;

namespace {

RewrittenSql rewritten(const std::string& sql) {
  RewrittenSql out;
  std::string refusal;
  EXPECT_TRUE(rewriteMarkers(sql, out, refusal)) << refusal;
  return out;
}

TEST(DbStreamValues, AOneRowInsertIsRepeatedRowAfterRow) {
  struct Case {
    const char* sql;
    const char* repeated;  // three rows
  };
  const Case cases[] = {
      {"insert into t values(:a<char[8]>, :b<int>)", "insert into t values(?, ?), (?, ?), (?, ?)"},
      {"  INSERT INTO t(a, b) VALUES (?, upper(?)) ;",
       "  INSERT INTO t(a, b) VALUES (?, upper(?)), (?, upper(?)), (?, upper(?)) ;"},
      {"insert into t(\"a)\") values(?, 'it''s (a) ?')",
       "insert into t(\"a)\") values(?, 'it''s (a) ?'), (?, 'it''s (a) ?'), (?, 'it''s (a) ?')"},
      {"insert into values_table(values_a) values(?)",
       "insert into values_table(values_a) values(?), (?), (?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const RewrittenSql one = rewritten(c.sql);
    RewrittenSql three;
    ASSERT_TRUE(repeatValues(one, 3, three));
    EXPECT_EQ(three.text, c.repeated);
    ASSERT_EQ(three.markers.size(), one.markers.size() * 3);
    for (std::size_t i = 0; i < three.markers.size(); ++i)
      EXPECT_EQ(three.markers[i].written, one.markers[i % one.markers.size()].written);
  }
}

TEST(DbStreamValues, OtherFormsAreLeftAlone) {
  const char* forms[] = {
      "select * from t where a = ?",
      "insert into t select ?, ?",
      "insert into t values(?), (?)",
      "insert into t values(?) returning id",
      "insert into t values(?) on conflict do nothing",
      "insert into t(a) values(?) -- a comment",
      "insert into t values(? /* a */)",
      "insert into t values($$?$$)",
      "insert into t default values",
      "insert into t(a) select ? from dual where 1 = 0 values",
      "with x as (select ?) insert into t values(?)",
      "insert into t values(?",
  };
  for (const char* sql : forms) {
    SCOPED_TRACE(sql);
    RewrittenSql one;
    std::string refusal;
    rewriteMarkers(sql, one, refusal);
    RewrittenSql out;
    EXPECT_FALSE(repeatValues(one, 3, out));
  }
}

}  // namespace
