// The user table: 21 fields read, database rows writing three of them, many
// entries, and lookups during a load never seeing an entry half written.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "service/lists/UserTable.h"

using namespace tavok;

namespace {

// Files entries in a UserTable and reads them back by key and field number, from one thread and
// then from several. setFields replaces an entry's whole field list, setDatabaseFields changes
// three fields and creates the entry if need be, and a missing key or field reads as an empty
// text. The views returned here point into texts, so those strings must live until the call that
// takes the views returns; a temporary list in the same expression does.
std::vector<std::string_view> views(const std::vector<std::string>& texts) {
  return std::vector<std::string_view>(texts.begin(), texts.end());
}

TEST(UserTable, ReadsExactlyTwentyOneFields) {
  UserTable table;
  std::vector<std::string> many;
  // 25 fields are offered; 0 to 20 are kept.
  for (int i = 0; i < 25; ++i) many.push_back("f" + std::to_string(i));
  table.setFields("k", views(many));
  table.setFields("two", views({"a", "b"}));
  EXPECT_EQ(table.field("k", 0), "f0");
  EXPECT_EQ(table.field("k", 20), "f20");
  EXPECT_EQ(table.field("k", 21), "") << "the 22nd field is never read";
  // An index outside the range gives an empty text, not an error.
  EXPECT_EQ(table.field("k", -1), "");
  EXPECT_EQ(table.field("two", 1), "b");
  EXPECT_EQ(table.field("two", 5), "");
  EXPECT_EQ(table.field("none", 0), "");
  EXPECT_EQ(table.validity("none"), std::make_pair(std::string(), std::string()));
  table.setFields("two", views({"c"}));
  EXPECT_EQ(table.field("two", 0), "c");
  EXPECT_EQ(table.field("two", 1), "") << "a new field list replaces every field";
}

TEST(UserTable, ADatabaseRowWritesFieldsNineFourteenAndFifteenOnly) {
  UserTable table;
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("v" + std::to_string(i));
  table.setFields("p", views(ten));
  // The arguments go to fields 14, 15 and 9, in that order.
  table.setDatabaseFields("p", "text14", "user15", "user9");
  for (int i = 0; i <= 8; ++i) EXPECT_EQ(table.field("p", i), "v" + std::to_string(i));
  EXPECT_EQ(table.field("p", 9), "user9");
  EXPECT_EQ(table.field("p", 14), "text14");
  EXPECT_EQ(table.field("p", 15), "user15");
  // Writing fields 14 and 15 to an entry of ten leaves the gap between them empty.
  EXPECT_EQ(table.field("p", 10), "");
  table.setDatabaseFields("new", "", std::string(300, 'x'), "");
  EXPECT_TRUE(table.contains("new"));
  EXPECT_EQ(table.field("new", 15), std::string(300, 'x'));
  EXPECT_EQ(table.size(), 2u);
}

TEST(UserTable, FindsEveryOneOfManyEntries) {
  UserTable table;
  constexpr int kCount = 200000;
  for (int i = 0; i < kCount; ++i) {
    const std::string key = std::to_string(i);
    // The second field runs from 0 to 39 characters, so neighbouring entries differ in size and a
    // mix-up shows: entry 997 holds 37.
    table.setFields(key, views({key, std::string(i % 40, 'n')}));
  }
  table.setFields("", views({"empty key"}));
  EXPECT_EQ(table.size(), std::size_t(kCount) + 1);
  // Samples 201 entries. 997 shares no factor with 40, so the samples cover all the lengths.
  for (int i = 0; i < kCount; i += 997) {
    EXPECT_EQ(table.field(std::to_string(i), 0), std::to_string(i));
    EXPECT_EQ(table.field(std::to_string(i), 1), std::string(i % 40, 'n'));
  }
  EXPECT_EQ(table.field("", 0), "empty key");
  EXPECT_FALSE(table.contains(std::to_string(kCount)));
}

// The writer files validity pairs whose two halves are equal; a reader that
// ever saw unequal halves saw an entry half written.
TEST(UserTable, LookupsDuringALoadSeeWholeEntries) {
  UserTable table;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread writer([&] {
    for (int round = 0; round < 30; ++round)
      for (int i = 0; i < 2000; ++i) {
        // Each round changes both text and length: round 12 gives "12" and twelve x, 14
        // characters.
        const std::string stamp = std::to_string(round) + std::string(round, 'x');
        std::vector<std::string> fields(9, "");
        // These two fields are the pair that validity returns.
        fields[7] = fields[8] = stamp;
        table.setFields(std::to_string(i), views(fields));
        // Writes fields 9, 14 and 15 and must leave the validity pair equal.
        if (i % 3 == 0) table.setDatabaseFields(std::to_string(i), stamp, stamp, stamp);
      }
    done = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&, r] {
      // Each reader starts at its own key. Steps of 7 reach all 2000 keys, as 7 and 2000 share no
      // factor.
      for (int i = r; !done; i = (i + 7) % 2000) {
        auto [from, until] = table.validity(std::to_string(i));
        // A key not yet filed gives two empty texts, which are equal and so not counted.
        if (from != until) ++torn;
        table.field(std::to_string(i), 14);
      }
    });
  // The writer ends first, as it sets done, which stops the readers; torn is read after all have
  // joined.
  writer.join();
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
